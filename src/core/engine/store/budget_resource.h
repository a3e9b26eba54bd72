// BudgetResource: the 23 counted resources of a query run, in their fixed
// order; the number selects a meter counter, the name is printed in errors.
// It sits beside the engine's error, which names the resource it ran out of.
#pragma once

#include <cstdint>
#include <string_view>

namespace dravino::engine::store {

enum class BudgetResource : uint8_t {
  Candidates,
  PrimaryReads,
  ScalarPostings,
  GraphEdges,
  GraphVisited,
  SpatialPostings,
  TextPostings,
  TextTokens,
  VectorLocators,
  VectorSidecars,
  VectorLanes,
  KeyPostings,
  RowsWritten,
  Groups,
  MembershipBytes,
  OutputBytes,
  Deadline,
  BindingRows,
  PathStates,
  QueueEntries,
  PredecessorArcs,
  SortBytes,
  ListBytes,
};

inline constexpr int kBudgetResourceCount = 23;

std::string_view budget_resource_name(BudgetResource r);

}  // namespace dravino::engine::store

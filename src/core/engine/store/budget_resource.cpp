/*
 * Uses the enumerator's number as an index into a table of names, so the table must keep the
 * enum's order and r must be a declared enumerator.
 */
#include "core/engine/store/budget_resource.h"

#include <array>

namespace dravino::engine::store {

std::string_view budget_resource_name(BudgetResource r) {
  // Too few names would still compile and leave empty ones at the end.
  static constexpr std::array<std::string_view, kBudgetResourceCount> kNames = {
      "Candidates",     "PrimaryReads",    "ScalarPostings", "GraphEdges",   "GraphVisited",
      "SpatialPostings", "TextPostings",   "TextTokens",     "VectorLocators", "VectorSidecars",
      "VectorLanes",    "KeyPostings",     "RowsWritten",    "Groups",       "MembershipBytes",
      "OutputBytes",    "Deadline",        "BindingRows",    "PathStates",   "QueueEntries",
      "PredecessorArcs", "SortBytes",      "ListBytes"};
  return kNames[static_cast<size_t>(r)];
}

}  // namespace dravino::engine::store

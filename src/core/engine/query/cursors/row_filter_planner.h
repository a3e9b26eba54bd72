// RowFilterPlanner: the candidate planner of an UPDATE or DELETE pass whose
// statement has filters, until the index-driven planner takes its place:
// the collection's rows in entity order, each read and tested against every
// filter (all must hold), a page of matches at a time. Its work is
// proportional to the collection, as a scan's is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/engine/query/typed_query.h"
#include "core/engine/writes/candidate_planner.h"

namespace dravino::engine::query::cursors {

// Tests Scalar, JsonEquality, Key and SemiJoin filters and their Union,
// Intersection and Complement per row; a complement holds where its child's
// universe does and the child does not (a scalar's universe is the rows whose
// field holds a value). Unsupported for the filters a row alone cannot
// answer (graph, point, geometry, text).
class RowFilterPlanner final : public writes::CandidatePlanner {
 public:
  // `filters` is borrowed for the planner's life.
  explicit RowFilterPlanner(std::span<const QueryFilter> filters) : filters_(filters) {}

  Result<std::unique_ptr<run::CandidateWalk>> plan(database::Database& db, uint32_t collection,
                                                   run::DriverChoice choice,
                                                   const std::optional<run::ResumePoint>& resume) const override;

 private:
  std::span<const QueryFilter> filters_;
};

}  // namespace dravino::engine::query::cursors

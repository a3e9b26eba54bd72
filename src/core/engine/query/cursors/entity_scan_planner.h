// EntityScanPlanner: the candidate planner of a query without filters, the
// collection's rows in entity order, a page at a time, on the Entities
// state of the driver cursor; the walk of an UPDATE or DELETE pass whose
// statement names no filter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/engine/writes/candidate_planner.h"

namespace dravino::engine::query::cursors {

// It accepts the choices Auto, Entities and Order (whose order, the
// driver's own, is the entity walk); InvalidInput "selected filter cannot
// drive candidates" for Filter, Unsupported for Keys.
class EntityScanPlanner final : public writes::CandidatePlanner {
 public:
  Result<std::unique_ptr<run::CandidateWalk>> plan(database::Database& db, uint32_t collection,
                                                   run::DriverChoice choice,
                                                   const std::optional<run::ResumePoint>& resume) const override;
};

}  // namespace dravino::engine::query::cursors

// The one candidate driver of a prepared query: by the caller's
// DriverChoice, or by the automatic rule over the compiled filters and
// order (with its bounded probes), then checked against what the order and
// projection need and followed by the marks that depend on it: exact
// probes, unbuilt membership slots, text streams, the nearest walk and the
// Driver order's walk key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/run/candidate_driver.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::plan {

// The driver of filter `position` (a Folded one followed to its target).
// InvalidInput "selected filter cannot drive candidates" past the list and
// for a JSON equality or Key filter; a cover's refusal.
run::QueryResult<cursors::PreparedDriver> choose_candidate_driver(std::span<const cursors::PreparedFilter> filters,
                                                                  uint64_t position);

// The driver the order itself names. InvalidInput "an edge ranking requires
// the graph filter whose edge it ranks by".
run::QueryResult<cursors::PreparedDriver> driver_for_order(const PreparedOrder& order,
                                                           std::span<const cursors::PreparedFilter> filters);

// Chooses the driver of `query` (its filters and order compiled and folded)
// and sets the marks that depend on it. The refusals of the reaching edge
// and of the Driver order; the probes' and covers' errors.
run::QueryResult<void> choose_driver(database::Database& db, PreparedQuery& query, run::DriverChoice choice);

}  // namespace dravino::engine::query::plan

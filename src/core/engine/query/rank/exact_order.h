// The exact vector order: every stored vector of the order's exact index
// scored exactly, nearest first, and the rows without one after them by
// EntityId. A page without filters whose driver is the exact index itself
// scans the index and the sidecars in one pass (the scan path); any other
// page keys each candidate that passed its filters by two point reads (the
// loop path, through the executor's candidate loop).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/query/rank/rank_request.h"
#include "core/engine/query/rank/winners.h"

namespace dravino::engine::query::rank {

// Whether a page of this query takes the scan path.
bool exact_scan_serves(const RankedQuery& query);

// The scan path: up to `heap_bound` winners after the resume point, scored
// rows and then, when too few were found and the field may be missing, rows
// without a vector; unsorted. A budget refusal met while the scan charges
// ends the page with that refusal; Corrupt "exact vector descriptor
// family/kind" before anything is read; the scan's and the walk's errors.
run::QueryResult<Winners> exact_scan_winners(const RankRequest& request, const RankOrder::ExactVector& order);

// The exact distance of one candidate to `query`, none when its row has no
// entry in the index. A locator posting of the query's own index saves the
// locator read. score_exact_candidate's charges and errors.
run::QueryResult<std::optional<double>> exact_candidate_distance(database::Database& db,
                                                                 const PreparedVectorQuery& query,
                                                                 index::vector::VectorMetric metric,
                                                                 const DriverCandidate& candidate,
                                                                 run::BudgetMeter& meter);

// The loop path's key of one candidate that passed the filters: its
// distance as a Score, or Unscored when the row has no entry in the index.
// A locator posting of the order's own index saves the locator read.
run::QueryResult<RankValue> exact_order_value(database::Database& db, const RankOrder::ExactVector& order,
                                              const DriverCandidate& candidate, run::BudgetMeter& meter);

// Up to n rows of the collection that have no entry in the exact index, in
// ascending sequence, after `resume` when given (a deleted resume row is no
// obstacle). Each row looked at costs one PrimaryReads and one
// VectorLocators; the row keys' Corrupt texts, Failed on a poisoned
// Database.
run::QueryResult<std::vector<store::EntityId>> collect_rows_without_vector(database::Database& db, uint64_t index,
                                                                           uint32_t collection,
                                                                           std::optional<store::EntityId> resume,
                                                                           uint64_t n, run::BudgetMeter& meter);

}  // namespace dravino::engine::query::rank

// What binds a vector search to a query run: the row test that narrows a
// quantized search to the members of the query's built sets, and the work
// callbacks that charge what a search reads and scores to the run's meter.
// A refused charge answers the search Cancelled, which every search passes
// straight up, and keeps the true QueryError in the caller's `stashed`
// slot, which the caller reads first when the search returns (a cancel
// itself is not stashed: the search's Cancelled already says it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/index/vector/quantized_search.h"
#include "core/engine/index/vector/work_callback.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::engine::query::cursors {

// Whether every set holds `sequence` (true without sets). A set that is
// neither a List nor a Bitmap holds nothing; sequence 0 is in no set.
bool passes_membership_sets(std::span<const membership::MembershipSet* const> sets, uint64_t sequence);

// The same as a quantized search's row test; `sets` must outlive it.
index::vector::RowTest membership_row_test(std::span<const membership::MembershipSet* const> sets);

// For the membership-filtered quantized search. Kind 1 (scored): the lanes
// (count x `lanes_per_vector`, saturating) as VectorLanes; any other kind
// (examined): Candidates, then VectorLocators, each after the meter's test.
index::vector::WorkCallback charge_filtered_scan_work(run::BudgetMeter& meter, std::optional<run::QueryError>& stashed,
                                                      uint64_t lanes_per_vector);

// For the exact scan (`scored` VectorSidecars), the Vamana search and the
// unfiltered quantized search (VectorLocators). Kind 1: Candidates, then a
// charge of `scored`, then the lanes as VectorLanes; any other kind:
// VectorLocators. Counters raised before a refusal stay raised.
index::vector::WorkCallback charge_work_callback(run::BudgetMeter& meter, std::optional<run::QueryError>& stashed,
                                                 uint64_t lanes_per_vector, store::BudgetResource scored);

}  // namespace dravino::engine::query::cursors

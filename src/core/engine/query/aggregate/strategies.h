// The four ways an admitted aggregate computes its groups, each driven by
// aggregate_page under the page's meter:
// - the streaming fold walks candidates that arrive grouped (no key, or the
//   key's own index driving) and emits each group as it closes, page by
//   page from a resume point;
// - the hashed fold walks candidates in any order into a group table and
//   finishes every group at the end, in key order;
// - skip-scan lists the key index's distinct values, one seek each;
// - the posting join groups by the key index's postings and folds other
//   indexes' postings into them, reading no row, or gives way to its
//   fallback fold when its bitmaps or groups would pass their bounds.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/query/aggregate/aggregate_plan.h"
#include "core/engine/query/aggregate/group_charges.h"
#include "core/engine/query/aggregate/group_row.h"

namespace dravino::engine::query::aggregate {

// Appends up to `page_size` rows; leaves the resume point where the page
// stopped, or sets done. Corrupt "an aggregate driver crossed collection
// boundary", "a streaming aggregate lost its scalar posting key", "a
// carried group key names no index", "an aggregate group key changed
// shape"; a failed page keeps the previous resume point.
run::QueryResult<void> streaming_fold(AggregatePlan& plan, AggregateMeter& meter, uint64_t page_size,
                                      std::vector<GroupRow>& rows);

// Fills the plan's finished rows. Corrupt "an aggregate driver crossed
// collection boundary".
run::QueryResult<void> hashed_fold(AggregatePlan& plan, AggregateMeter& meter);

// Appends up to `page_size` distinct key values. Corrupt "a skip-scan names
// no scalar index", "a skip-scan cursor is not a scalar key", the posting
// decoder's errors.
run::QueryResult<void> skip_scan(AggregatePlan& plan, AggregateMeter& meter, uint64_t page_size,
                                 std::vector<GroupRow>& rows);

// Fills the plan's finished rows, or turns the plan into its fallback shape
// with the fallback note and hands back the Groups units it charged.
// Corrupt "a posting join names no plan", the posting decoder's errors,
// the bitmap insert's.
run::QueryResult<void> posting_join(AggregatePlan& plan, AggregateMeter& meter);

}  // namespace dravino::engine::query::aggregate

// The filter tests of a query run: whether a driver's candidate, or a row
// already in hand, satisfies the compiled filters. Filters are tested in
// the planner's order, each by the cheapest evidence that settles it (a
// built membership set, one index posting, the point in the driver key, the
// Text driver's counts) and the first failure ends the test; the holder's
// budget test runs at every position, the skipped one included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/text/text_score_state.h"
#include "core/engine/query/cursors/prepared_filter.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/query/graph_search.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::filters {

// The run's buffers, reused from candidate to candidate.
struct FilterScratch {
  std::vector<uint8_t> key;  // a scalar field's encoded key
  index::text::TextScoreState text;
};

// What one run lends every test. `memberships` has one slot per filter;
// `reach` one optional traversal result per filter position.
struct FilterRun {
  database::Database& db;
  std::span<const cursors::PreparedFilter> filters;
  std::span<const membership::MembershipSet> memberships;
  std::span<const std::optional<GraphResult>> reach;
  FilterScratch& scratch;
  run::BudgetMeter& meter;
  run::BudgetMeter::Step step;
};

// Whether the candidate passes; no test at all without filters. Reads the
// row into `row` (from `handed` first) only for a filter that needs a
// field, at most once. Corrupt "query candidate points to a missing
// entity", "scalar index entry", "radius must be finite", "radius must be
// non-negative", "a boolean filter was tested before its membership set
// was built", "query membership slots do not match its filters" unless
// there is one slot per filter; the field readers' and the text test's
// errors.
run::QueryResult<bool> candidate_passes_filters(FilterRun& run, RowReader& reader, const DriverCandidate& candidate,
                                                RowSlot& row, std::optional<std::vector<uint8_t>>& handed);

// Whether the index holds the posting (key, sequence): one ScalarPostings.
// Corrupt "scalar index entry" for a posting with value bytes.
run::QueryResult<bool> scalar_posting_exists(database::Database& db, const catalog::IndexDescriptor& index,
                                             std::span<const uint8_t> key, uint64_t sequence,
                                             run::BudgetMeter& meter, run::BudgetMeter::Step step);

// What a row in hand alone says of the filters: pass, fail, or none where a
// filter needs a posting, the text index or a traversal (an equality marked
// for a posting probe without a built set, a text filter, a traversal).
// `skip` is the filter the candidate's driver proved. A failing filter
// before an undecided one fails the row; an undecided one before a failing
// one leaves it undecided. Errors as candidate_passes_filters', and the
// header's and layout's.
run::QueryResult<std::optional<bool>> row_passes_filters(FilterRun& run, std::optional<uint64_t> skip,
                                                         uint64_t sequence, std::span<const uint8_t> row);

}  // namespace dravino::engine::query::filters

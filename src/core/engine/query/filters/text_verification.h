// Whether one candidate matches a prepared text query, and its BM25 score
// when it does. Presence and frequencies come from the text index, or from
// the Text driver that walked this very query's streams; a phrase is then
// settled against the candidate's stored text, re-analysed, and any
// disagreement between that text and the index is damage, never a miss.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/index/text/text_score_state.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::filters {

// Whether the Text driver's counts on a candidate answer `query`'s term
// lookups: the stream they name is the one the query reuses, they counted
// every term, and the query has at most 8.
bool text_frequencies_stand_in(const index::text::PreparedTextQuery& query,
                               const std::optional<TextFrequencies>& driven);

// None when the candidate does not match. A query without terms matches
// nothing and charges nothing; otherwise one TextPostings for the document
// length and one per term looked up (none where `driven` carries this
// query's own frequencies, at most 8 terms); a phrase reads the row into
// `row` (fetch_candidate_row) and charges TextTokens. Corrupt "prepared
// text query exceeds its term bound", "text posting points to absent
// authoritative primary text", "text index field is not a declared text
// column", "text posting points to non-text authoritative primary field",
// "authoritative text violates analyzer bounds: {}", "text norm disagrees
// with authoritative primary text", "text posting frequency disagrees with
// authoritative primary text", "dense-v3 row: {}"; the readers' and
// scoring's errors.
run::QueryResult<std::optional<double>> verify_text_candidate(
    database::Database& db, RowReader& reader, const index::text::PreparedTextQuery& query, uint64_t sequence,
    uint32_t collection, const std::optional<TextFrequencies>& driven, RowSlot& row,
    std::optional<std::vector<uint8_t>>& handed, index::text::TextScoreState& scratch, run::BudgetMeter& meter,
    run::BudgetMeter::Step step);

}  // namespace dravino::engine::query::filters

// The run behind EXPLAIN of a row query: every page driven under a fresh
// budget, unlimited but for the statement's deadline, until the query says
// it is done, the pages' work folded into one total, and the plan described
// as the run left it.
#pragma once

#include <optional>

#include "core/engine/query/plan/explain_query.h"
#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/query/rank/page_cursor.h"
#include "lang/lang_error.h"
#include "lang/lower/aggregate_rows.h"

namespace dravino::lang::explain {

// The counters summed page by page (groups and membership_bytes keep the
// largest page's, rows_written is not added), then rows and pages counted.
// The aggregate run fills the same total.
using ExplainTotals = lower::AggregateWorkTotal;

// What an approximate vector scan reported of its search.
using ApproximationReport = engine::query::rank::ApproximationReport;

struct ExplainedQuery {
  engine::query::plan::QueryExplanation description;
  // The report of the last page that gave one.
  std::optional<ApproximationReport> approximation;
};

// Runs `query` from its current resume point to its end, adding into
// `totals`. A failed page is the answer, whatever `totals` holds by then.
// `interrupt` may be null.
LangResult<ExplainedQuery> run_explained_query(ExplainTotals& totals, engine::query::plan::PreparedQuery& query,
                                               std::optional<engine::run::Instant> deadline = std::nullopt,
                                               const engine::run::InterruptCheck* interrupt = nullptr);

}  // namespace dravino::lang::explain

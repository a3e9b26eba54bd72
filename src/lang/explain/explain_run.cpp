#include "lang/explain/explain_run.h"

#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/run/budget_meter.h"
#include "lang/lower/select_lowering.h"

namespace dravino::lang::explain {

LangResult<ExplainedQuery> run_explained_query(ExplainTotals& totals, engine::query::plan::PreparedQuery& query,
                                               std::optional<engine::run::Instant> deadline,
                                               const engine::run::InterruptCheck* interrupt) {
  std::optional<ApproximationReport> approximation;
  // Each page meets the whole unlimited budget afresh: EXPLAIN reports the
  // work, it never stops on it, though it stops at the deadline.
  engine::run::QueryBudget budget;
  budget.deadline = deadline;
  for (;;) {
    auto page = engine::query::plan::drive_query_page(lower::kSelectPageRows, query, budget, interrupt);
    if (!page) return std::unexpected(LangError::from_query(std::move(page.error())));
    engine::run::fold_page_work(totals.work, page->work);
    totals.rows += page->rows.size();
    totals.pages += 1;
    if (page->approximation) approximation = page->approximation;
    if (page->done || page->rows.empty()) break;
  }
  return ExplainedQuery{engine::query::plan::explain_prepared_query(query), approximation};
}

}  // namespace dravino::lang::explain

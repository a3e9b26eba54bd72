/*
 * Describes a predicated write by planning its candidate query and placing the driver text between
 * the compiled head and tail.
 */
#include "lang/explain/explained_write.h"

#include "core/engine/query/plan/explain_query.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "lang/explain/driver_section.h"
#include "lang/lower/boolean_lowering.h"
#include "lang/lower/select_lowering.h"
#include "lang/lower/write_executor.h"
#include "lang/try.h"

namespace dravino::lang::explain {

LangResult<std::string> explain_write(engine::database::Database& database, const compile::ExplainedWrite& write) {
  const engine::run::DriverChoice choice = lower::pass_driver_choice(write.driver, write.update);
  // The lowered filters are a span lent to the callback, so planning and printing finish inside
  // it.
  return lower::lower_boolean_filters(write.filters, [&](std::span<const lower::QueryFilter> filters)
                                                         -> LangResult<std::string> {
    // LANG_TRY leaves the lambda, not explain_write; the error then travels out as the lowering's
    // own result.
    const auto planned = LANG_TRY(
        lower::plan_select_query(database, engine::query::plan::pass_query(write.collection, filters, choice)));
    return write.head + explain_write_driver(engine::query::plan::explain_prepared_query(planned)) + write.tail;
  });
}

}  // namespace dravino::lang::explain

// EXPLAIN of a GQL statement: the plan is RUN to its end under the budget
// of the statement's own run, then described: graph, stages with their
// slots and numbered operator steps, result columns, budget, rebind line,
// the run's rows, pages and work, and the caller's notices.
#pragma once

#include <span>
#include <string>

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "lang/gql/plan.h"
#include "lang/lang_error.h"
#include "lang/value/param_value.h"

namespace dravino::lang::explain {

// The text, or the first error: a failed run (parameters, graph context,
// budget, evaluation) or a label whose collection the catalog cannot give.
// No partial text is returned.
LangResult<std::string> explain_gql(engine::database::Database& database, const gql::GqlPlan& plan,
                                    std::span<const value::ParamValue> params, std::span<const std::string> notices,
                                    const engine::run::QueryBudget& budget = {},
                                    const engine::run::InterruptCheck* interrupt = nullptr);

}  // namespace dravino::lang::explain

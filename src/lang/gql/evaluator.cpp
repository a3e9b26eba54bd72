/*
 * Runs a plan's expressions for the runtime and carries their failures over an interface that can
 * return only a QueryError. Each evaluation looks its expression up by index, and a failure goes
 * through stash_error, which keeps a language error in stash_ and hands the runtime a substitute.
 * Once the run has failed, take_error trades that substitute back for the kept error.
 */
#include "lang/gql/evaluator.h"

#include "core/kernel/fault.h"
#include "lang/gql/host_form.h"
#include "lang/gql/scalar.h"

namespace dravino::lang::gql {

using engine::run::QueryError;
using engine::run::QueryResult;

namespace {

const BoundExpr& plan_expression(const GqlPlan& plan, uint32_t index) {
  // With three expressions, index 2 passes and index 3 stops here, before the element is touched.
  kernel::check(index < plan.expressions.size(), "an expression index names an entry of its plan");
  return plan.expressions[index];
}

}  // namespace

QueryResult<GqlValue> PlanEvaluator::evaluate_value(uint32_t expression, GqlRow row, EvalContext& context) {
  auto value = eval_gql_expr(plan_, plan_expression(plan_, expression), RowView{row}, context);
  if (!value) return std::unexpected(stash_error(std::move(value.error())));
  return std::move(*value);
}

QueryResult<Truth> PlanEvaluator::evaluate_condition(uint32_t expression, GqlRow row, EvalContext& context) {
  auto truth = eval_gql_condition(plan_, plan_expression(plan_, expression), RowView{row}, context);
  if (!truth) return std::unexpected(stash_error(std::move(truth.error())));
  return *truth;
}

QueryResult<std::optional<engine::query::TypedQuery>> PlanEvaluator::eval_host_form(uint32_t source,
                                                                                    engine::database::Database&,
                                                                                    GqlRow row, EvalContext& context) {
  auto query = gql::eval_host_form(plan_, source, row, context);
  if (!query) return std::unexpected(stash_error(std::move(query.error())));
  return std::move(*query);
}

QueryError PlanEvaluator::overflow_error() { return stash_error(bigint_out_of_range()); }

LangError PlanEvaluator::take_error(QueryError runtime_error) {
  // The exchange empties the stash, so a language error is reported once and cannot stand in for a
  // later failure.
  std::optional<LangError> stashed = std::exchange(stash_, std::nullopt);
  if (stashed) return std::move(*stashed);
  return LangError::from_query(std::move(runtime_error));
}

QueryError PlanEvaluator::stash_error(EvalFailure failure) {
  if (auto* query = std::get_if<QueryError>(&failure)) return std::move(*query);
  LangError& error = std::get<LangError>(failure);
  // The text is read before the next statement moves the error into the stash.
  QueryError crossing = QueryError::database(engine::Error::invalid_input_owned(error.display()));
  stash_ = std::move(error);
  return crossing;
}

}  // namespace dravino::lang::gql

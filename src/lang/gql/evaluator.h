// PlanEvaluator: the GqlEvaluator of one run of a GqlPlan. It finds each
// expression by its index in the plan and evaluates it; a language error
// crosses the runtime as an engine InvalidInput carrying the error's text,
// while the error itself waits in the evaluator (the later replacing the
// earlier) for the page run to take back with take_error. A query error
// (a read, the budget, cancellation) crosses unchanged.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine/query/gql/gql_evaluator.h"
#include "lang/gql/eval_expr.h"
#include "lang/gql/plan.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

class PlanEvaluator final : public engine::query::gql::GqlEvaluator {
 public:
  explicit PlanEvaluator(const GqlPlan& plan) : plan_(plan) {}

  engine::run::QueryResult<GqlValue> evaluate_value(uint32_t expression, GqlRow row, EvalContext& context) override;
  engine::run::QueryResult<Truth> evaluate_condition(uint32_t expression, GqlRow row, EvalContext& context) override;
  engine::run::QueryResult<std::optional<engine::query::TypedQuery>> eval_host_form(uint32_t source,
                                                                                   engine::database::Database& db,
                                                                                   GqlRow row,
                                                                                   EvalContext& context) override;
  engine::run::QueryError overflow_error() override;

  // The error that reports a failed run: the last language error stashed,
  // else the runtime's error as LangError::from_query gives it. Empties the
  // stash.
  LangError take_error(engine::run::QueryError runtime_error);

 private:
  // The runtime's form of a failure; a language error is kept.
  engine::run::QueryError stash_error(EvalFailure failure);

  const GqlPlan& plan_;
  std::optional<LangError> stash_;
};

}  // namespace dravino::lang::gql

// GqlEvaluator: the object through which the GQL runtime evaluates what it
// cannot itself: an expression's value, a condition's truth, the engine
// query of an index seed for one input row, and the error of an integer
// overflow. The runtime knows it only through these four calls; every
// failure crosses as a QueryError, and the language layer keeps the precise
// error behind it for the page run to take back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/gql/gql_value.h"
#include "core/engine/query/typed_query.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::gql {

// What every call of one page sees: the database to read, the run's
// parameter values ($1 first) and the page's meter, which reads charge.
struct EvalContext {
  database::Database& database;
  std::span<const GqlValue> parameters;
  run::BudgetMeter& meter;
};

// One value per binding slot of the stage row, by slot number.
using GqlRow = std::span<const GqlValue>;

class GqlEvaluator {
 public:
  virtual ~GqlEvaluator() = default;

  // The value of the plan's expression `expression` over `row`.
  virtual run::QueryResult<GqlValue> evaluate_value(uint32_t expression, GqlRow row, EvalContext& context) = 0;
  // The truth of the plan's expression `expression` over `row`: NULL is
  // Unknown, and only a boolean or NULL is a condition.
  virtual run::QueryResult<Truth> evaluate_condition(uint32_t expression, GqlRow row, EvalContext& context) = 0;
  // The query that lists the candidates of node source `source` for `row`;
  // none for a seed that has no candidates for this row.
  virtual run::QueryResult<std::optional<TypedQuery>> eval_host_form(uint32_t source, database::Database& db,
                                                                     GqlRow row, EvalContext& context) = 0;
  // The error the runtime reports for an integer that left the 64-bit range.
  virtual run::QueryError overflow_error() = 0;
};

}  // namespace dravino::engine::query::gql

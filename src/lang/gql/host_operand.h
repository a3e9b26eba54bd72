// The constants of a GQL host form (a literal or a `$n` of a shape, a
// radius or a text query) resolved against the run's parameter values, for
// the index seeds and the host calls alike. Every refusal is SQLSTATE 42804.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/engine/query/gql/gql_value.h"
#include "core/json/json_value.h"
#include "lang/lang_error.h"
#include "lang/sql/geometry_constant.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/text_query_form.h"

namespace dravino::lang::gql {

using engine::query::gql::GqlValue;

// A literal or a parameter as a JSON value: an integer literal below 9e18
// in magnitude a signed integer, any other number a float, a non-finite
// float null; a Json or Geo parameter its JSON. "${n} is {value}, not a
// value a shape or a query takes" for a vector, bytes or graph element;
// "`{operand}` is not a literal a GQL host form takes" for any other
// operand.
LangResult<JsonValue> resolve_host_operand(const sql::Operand& operand, std::span<const GqlValue> parameters);

// A number operand; none for NULL. "{role} is a number, not {json}".
LangResult<std::optional<double>> resolve_number_operand(std::span<const GqlValue> parameters,
                                                         const sql::Operand& operand, std::string_view role);

// The text query bound with its form's flags: "a text query is NULL",
// "a text query is text, not {json}", else what the binder refuses.
LangResult<sql::BoundTextQuery> resolve_text_query(const sql::TsQuery& query, std::span<const GqlValue> parameters);

// resolve_host_operand over the run's parameters, as the geometry
// constructors take their operands. The span must outlive the closure.
sql::OperandEvaluator resolve_operand_closure(std::span<const GqlValue> parameters);

}  // namespace dravino::lang::gql

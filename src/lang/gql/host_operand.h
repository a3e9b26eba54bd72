// The constant parts of a host form (a text query, a radius, the numbers of
// a geometry constructor) resolved for one run: SQL literals as written and
// `$n` from the run's parameter values, both as JSON.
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

using HostParameters = std::span<const engine::query::gql::GqlValue>;

// Null, a boolean, a string, or a number (an integer literal below 9e18 in
// magnitude as an integer, anything else a double, a non-finite one null).
// A parameter of a kind JSON cannot carry fails "${} is {}, not a value a
// shape or a query takes"; a subquery, shape or call "`{}` is not a literal
// a GQL host form takes"; both 42804.
LangResult<JsonValue> resolve_host_operand(const sql::Operand& operand, HostParameters parameters);

// A number operand as a double; none for NULL. Anything else fails "{role}
// is a number, not {json}" (42804).
LangResult<std::optional<double>> resolve_number_operand(HostParameters parameters, const sql::Operand& operand,
                                                         std::string_view role);

// The text query bound for the index: "a text query is NULL", "a text query
// is text, not {}" (42804), or the binder's own refusals.
LangResult<sql::BoundTextQuery> resolve_text_query(const sql::TsQuery& query, HostParameters parameters);

// The evaluator a geometry constructor resolves its operands with.
sql::OperandEvaluator resolve_operand_closure(HostParameters parameters);

}  // namespace dravino::lang::gql

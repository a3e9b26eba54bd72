/*
 * Resolves constant operands to JSON and narrows them for their users. resolve_host_operand is the
 * centre: it converts literals directly and reads `$n` from the run's values, and the number and
 * text resolvers call it and then check the JSON kind. The two treat NULL differently: a number
 * becomes none, a text query an error.
 */
#include "lang/gql/host_operand.h"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/kernel/fault.h"

namespace dravino::lang::gql {

using engine::query::gql::GqlValue;

namespace {

// Gives literals and parameters the same JSON form for the same integer: 5 is stored unsigned, -5
// signed.
JsonValue integer_json(int64_t v) { return v >= 0 ? JsonValue(static_cast<uint64_t>(v)) : JsonValue(v); }

JsonValue number_json(const sql::Operand::Num& n) {
  const double v = n.value;
  if (!std::isfinite(v)) return nullptr;
  // The bound keeps the cast defined, as int64_t ends near 9.22e18: an integer literal 3 becomes
  // the integer 3, while 1e19 stays a double.
  if (n.integer && v == std::trunc(v) && std::fabs(v) < 9e18) return integer_json(static_cast<int64_t>(v));
  return v;
}

LangResult<JsonValue> parameter_json(uint64_t number, HostParameters parameters) {
  // Parameters count from 1, so `$1` is element 0. Number 0 must be stopped here, because the
  // unsigned subtraction below would wrap.
  kernel::check(number >= 1 && number <= parameters.size(), "the page run binds every parameter a plan reads");
  const GqlValue& value = parameters[number - 1];
  switch (value.kind()) {
    case GqlValue::Kind::Null: return nullptr;
    case GqlValue::Kind::Bool: return value.as_bool();
    case GqlValue::Kind::Int: return integer_json(value.as_int());
    case GqlValue::Kind::Float: {
      const double v = value.as_float();
      // A non-finite parameter becomes null and is then handled as NULL: a NaN radius comes out of
      // resolve_number_operand as none.
      return std::isfinite(v) ? JsonValue(v) : JsonValue(nullptr);
    }
    case GqlValue::Kind::Text: return value.as_text();
    case GqlValue::Kind::Json: return value.as_json();
    case GqlValue::Kind::Geo: return value.as_geo();
    default:
      return std::unexpected(LangError::sql(
          fmt::format("${} is {}, not a value a shape or a query takes", number, value.debug_text()), "42804"));
  }
}

}  // namespace

LangResult<JsonValue> resolve_host_operand(const sql::Operand& operand, HostParameters parameters) {
  if (operand.as<sql::Operand::Null>()) return nullptr;
  if (const auto* b = operand.as<sql::Operand::Bool>()) return b->value;
  if (const auto* s = operand.as<sql::Operand::Str>()) return s->text;
  if (const auto* n = operand.as<sql::Operand::Num>()) return number_json(*n);
  if (const auto* p = operand.as<sql::Operand::Param>()) return parameter_json(p->number, parameters);
  std::string shown;
  sql::fmt_debug(operand, shown);
  return std::unexpected(LangError::sql(fmt::format("`{}` is not a literal a GQL host form takes", shown), "42804"));
}

LangResult<std::optional<double>> resolve_number_operand(HostParameters parameters, const sql::Operand& operand,
                                                         std::string_view role) {
  auto value = resolve_host_operand(operand, parameters);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->is_null()) return std::nullopt;
  if (auto number = json::json_as_f64(*value)) return *number;
  return std::unexpected(
      LangError::sql(fmt::format("{} is a number, not {}", role, json::render_json(*value)), "42804"));
}

LangResult<sql::BoundTextQuery> resolve_text_query(const sql::TsQuery& query, HostParameters parameters) {
  auto text = resolve_host_operand(query.source, parameters);
  if (!text) return std::unexpected(std::move(text.error()));
  // Null is tested before the string check so that it gets its own message; a non-finite number
  // arrives here as null too.
  if (text->is_null()) return std::unexpected(LangError::sql("a text query is NULL", "42804"));
  if (!text->is_string()) {
    return std::unexpected(
        LangError::sql(fmt::format("a text query is text, not {}", json::render_json(*text)), "42804"));
  }
  return sql::bind_text_query(text->get<std::string>(), query.tsquery_syntax, query.fuzzy);
}

// The closure copies the span, not the values, so the parameter array must outlive the evaluator.
sql::OperandEvaluator resolve_operand_closure(HostParameters parameters) {
  return [parameters](const sql::Operand& operand) { return resolve_host_operand(operand, parameters); };
}

}  // namespace dravino::lang::gql

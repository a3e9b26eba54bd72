#include "lang/gql/host_operand.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

LangError host_type_error(std::string message) { return LangError::sql(std::move(message), "42804"); }

JsonValue finite_or_null(double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(); }

// Below this magnitude an integer literal stays an integer; beyond it the
// double it was read as is all a shape or a radius can use anyway.
constexpr double kIntegerLiteralBound = 9e18;

LangResult<JsonValue> parameter_json(uint64_t number, std::span<const GqlValue> parameters) {
  using Kind = GqlValue::Kind;
  // The page run has bound every parameter the plan reads; a number beyond
  // them is a plan fault, reported rather than read out of bounds.
  if (number == 0 || number > parameters.size()) {
    return std::unexpected(host_type_error(fmt::format("${} is not bound", number)));
  }
  const GqlValue& value = parameters[number - 1];
  switch (value.kind()) {
    case Kind::Null: return JsonValue();
    case Kind::Bool: return JsonValue(value.as_bool());
    case Kind::Int: return JsonValue(value.as_int());
    case Kind::Float: return finite_or_null(value.as_float());
    case Kind::Text: return JsonValue(value.as_text());
    case Kind::Json: return value.as_json();
    case Kind::Geo: return value.as_geo();
    default:
      return std::unexpected(host_type_error(
          fmt::format("${} is {}, not a value a shape or a query takes", number, value.debug_text())));
  }
}

}  // namespace

LangResult<JsonValue> resolve_host_operand(const sql::Operand& operand, std::span<const GqlValue> parameters) {
  using O = sql::Operand;
  return std::visit(
      Overloaded{
          [](const O::Null&) -> LangResult<JsonValue> { return JsonValue(); },
          [](const O::Bool& b) -> LangResult<JsonValue> { return JsonValue(b.value); },
          [](const O::Str& s) -> LangResult<JsonValue> { return JsonValue(s.text); },
          [](const O::Num& n) -> LangResult<JsonValue> {
            if (n.integer && std::trunc(n.value) == n.value && std::fabs(n.value) < kIntegerLiteralBound) {
              return JsonValue(n.exact.saturating_i64());
            }
            return finite_or_null(n.value);
          },
          [&](const O::Param& p) { return parameter_json(p.number, parameters); },
          [&](const auto&) -> LangResult<JsonValue> {
            std::string text;
            sql::fmt_debug(operand, text);
            return std::unexpected(host_type_error(fmt::format("`{}` is not a literal a GQL host form takes", text)));
          },
      },
      operand.value);
}

LangResult<std::optional<double>> resolve_number_operand(std::span<const GqlValue> parameters,
                                                         const sql::Operand& operand, std::string_view role) {
  JsonValue value = LANG_TRY(resolve_host_operand(operand, parameters));
  if (value.is_null()) return std::nullopt;
  if (auto number = json::json_as_f64(value)) return *number;
  return std::unexpected(host_type_error(fmt::format("{} is a number, not {}", role, json::render_json(value))));
}

LangResult<sql::BoundTextQuery> resolve_text_query(const sql::TsQuery& query, std::span<const GqlValue> parameters) {
  JsonValue value = LANG_TRY(resolve_host_operand(query.source, parameters));
  if (value.is_null()) return std::unexpected(host_type_error("a text query is NULL"));
  if (!value.is_string()) {
    return std::unexpected(host_type_error("a text query is text, not " + json::render_json(value)));
  }
  return sql::bind_text_query(value.get<std::string>(), query.tsquery_syntax, query.fuzzy);
}

sql::OperandEvaluator resolve_operand_closure(std::span<const GqlValue> parameters) {
  return [parameters](const sql::Operand& operand) { return resolve_host_operand(operand, parameters); };
}

}  // namespace dravino::lang::gql

/*
 * Converts by the value's kind: a vector is returned as it is, text goes through the vector
 * literal parser and a JSON array through the element conversion. NULL is a successful answer
 * without lanes, so callers must tell it apart from a failure.
 */
#include "lang/gql/vector_value.h"

#include <fmt/format.h>

#include "core/engine/query/gql/json_conversions.h"
#include "lang/value/vector_literal.h"

namespace dravino::lang::gql {

using engine::query::gql::GqlValue;

namespace {

LangError not_a_vector(const std::string& shown) {
  return LangError::sql(fmt::format("a vector distance takes a vector, not {}", shown), "42804");
}

}  // namespace

LangResult<std::optional<std::vector<float>>> vector_of_value(const GqlValue& value) {
  switch (value.kind()) {
    case GqlValue::Kind::Null: return std::nullopt;
    case GqlValue::Kind::Vector: return value.as_vector();
    case GqlValue::Kind::Text: {
      auto lanes = value::parse_vector_literal(value.as_text());
      if (!lanes) return std::unexpected(std::move(lanes.error()));
      return std::move(*lanes);
    }
    case GqlValue::Kind::Json: {
      const JsonValue& json = value.as_json();
      if (!json.is_array()) return std::unexpected(not_a_vector(json::render_json(json)));
      const auto& elements = json.get_ref<const JsonValue::array_t&>();
      auto lanes = engine::query::gql::json_to_f32_vector(elements);
      // The converter's own error is dropped for one fixed message, so the offending element is
      // not named.
      if (!lanes) return std::unexpected(LangError::sql("a vector holds a non-number", "42804"));
      return **lanes;
    }
    default: return std::unexpected(not_a_vector(value.debug_text()));
  }
}

}  // namespace dravino::lang::gql

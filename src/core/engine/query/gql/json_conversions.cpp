/*
 * Converts parsed JSON into runtime values by switching on the JSON type, and sequences of JSON
 * numbers into shared f32 lanes that the caller can put straight into a Vector value.
 */
#include "core/engine/query/gql/json_conversions.h"

namespace dravino::engine::query::gql {

using query::gql::GqlValue;

GqlValue json_to_value(const JsonValue& value) {
  using Type = JsonValue::value_t;
  switch (value.type()) {
    case Type::null: return GqlValue();
    case Type::boolean: return GqlValue::boolean(value.get<bool>());
    case Type::number_integer:
    case Type::number_unsigned:
      // Both integer types try the signed range first: 9223372036854775807 stays an Int, while
      // 9223372036854775808 falls through and becomes a Float.
      if (const auto v = json::json_as_i64(value)) return GqlValue::integer(*v);
      return GqlValue::floating(static_cast<double>(value.get<uint64_t>()));
    case Type::number_float: return GqlValue::floating(value.get<double>());
    case Type::string: return GqlValue::text(value.get<std::string>());
    default: return GqlValue::json(value);
  }
}

std::optional<SharedF32Vector> json_to_f32_vector(std::span<const JsonValue> elements) {
  std::vector<float> lanes;
  lanes.reserve(elements.size());
  for (const JsonValue& element : elements) {
    const auto v = json::json_as_f64(element);
    // One element that is not a number discards the lanes gathered so far, so a partial vector is
    // never returned.
    if (!v) return std::nullopt;
    lanes.push_back(static_cast<float>(*v));
  }
  return std::make_shared<const std::vector<float>>(std::move(lanes));
}

}  // namespace dravino::engine::query::gql

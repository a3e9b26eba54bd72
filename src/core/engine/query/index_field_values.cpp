/*
 * Tests or converts one field of a row for the scalar, JSON, spatial and external key predicates.
 * Each function first sorts out which alternative the field holds, a vector, a null, a missing
 * field or a JSON value, and then works on the JSON value alone. Scalar predicates go through one
 * shared encoder, so a filter and a stored index value derive their keys alike. The functions keep
 * no state; the scalar filter's key buffer belongs to the caller.
 */
#include "core/engine/query/index_field_values.h"

#include <cmath>
#include <span>

#include <fmt/format.h>

#include "core/engine/index/scalar/json_member_value.h"
#include "core/engine/index/spatial/indexed_geometry.h"
#include "core/engine/store/scalar_key.h"

namespace dravino::engine::query {
namespace {

namespace spatial = index::spatial;

std::unexpected<Error> refuse(const char* message) { return std::unexpected(Error::corrupt(message)); }

// A view, not a copy: the text must outlive the span.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Derives the indexed value of a field's JSON value and encodes its key.
Result<void> encode_indexed(const JsonValue& value, const ScalarIndexView& index, std::vector<uint8_t>& key) {
  // Holds the derived value for as long as indexed points at it, so it must stay in scope until
  // the encoding is done.
  std::optional<JsonValue> derived;
  const JsonValue* indexed = &value;
  if (index.expression != nullptr) {
    derived = index::scalar::json_member_value(*index.expression, &value);
    // An expression that yields no value hands the encoder a null pointer, not the original field.
    indexed = derived ? &*derived : nullptr;
  }
  if (auto ok = store::ScalarKey::encode(index.kind, indexed, key); !ok) {
    return std::unexpected(Error::corrupt_owned(fmt::format("indexed scalar row value: {}", ok.error().message())));
  }
  return {};
}

}  // namespace

Result<bool> scalar_filter_matches(const store::FieldValue& field, const ScalarIndexView& index,
                                   const ScalarKeyRange& range, std::vector<uint8_t>& key) {
  using Range = query::ScalarKeyRange;
  const auto& span = range.span();
  // These three cases are settled before the vector check, so a vector field under an Empty, Null
  // or Missing range gives false and not an error.
  if (std::holds_alternative<Range::Empty>(span)) return false;
  if (std::holds_alternative<Range::Null>(span)) return std::holds_alternative<store::NullField>(field);
  if (std::holds_alternative<Range::Missing>(span)) return std::holds_alternative<store::MissingField>(field);
  if (std::holds_alternative<store::VectorField>(field)) return refuse("scalar index field is a historical vector");
  const auto* value = std::get_if<JsonValue>(&field);
  if (value == nullptr) return false;
  if (auto ok = encode_indexed(*value, index, key); !ok) return std::unexpected(std::move(ok.error()));
  // An exact range compares the encoded bytes for equality; any other is asked for the key's
  // position, where 0 means inside.
  if (const auto* exact = std::get_if<Range::Exact>(&span)) return key == exact->key;
  return range.position(key) == 0;
}

Result<std::vector<uint8_t>> scalar_index_value(const store::FieldValue& field, const ScalarIndexView& index) {
  if (std::holds_alternative<store::VectorField>(field)) return refuse("scalar index field is a historical vector");
  const auto* value = std::get_if<JsonValue>(&field);
  if (value == nullptr) return std::vector<uint8_t>{0x00};
  std::vector<uint8_t> key;
  key.reserve(9);
  if (auto ok = encode_indexed(*value, index, key); !ok) return std::unexpected(std::move(ok.error()));
  return key;
}

Result<bool> json_field_equals(const store::FieldValue& field, const JsonValue& value) {
  if (std::holds_alternative<store::VectorField>(field)) return refuse("JSON equality field is a historical vector");
  // A Missing field does not match here and falls through to the last line, where it holds no JSON
  // value and gives false, even against JSON null.
  if (std::holds_alternative<store::NullField>(field)) return value.is_null();
  const auto* stored = std::get_if<JsonValue>(&field);
  return stored != nullptr && json::json_values_equal_numeric(*stored, value);
}

Result<std::optional<geometry::Position>> point_field_value(const store::FieldValue& field) {
  if (std::holds_alternative<store::VectorField>(field)) return refuse("spatial point field is a historical vector");
  const auto* value = std::get_if<JsonValue>(&field);
  if (value == nullptr) return std::nullopt;
  if (!value->is_object()) return refuse("indexed point is not an object");
  const auto type = value->find("type");
  const auto coordinates = value->find("coordinates");
  // Exactly two members, with both names found, leaves no room for a third, so a Point that also
  // carries a "bbox" is refused. The end test on type has to come before it is dereferenced.
  if (value->size() != 2 || type == value->end() || !json::json_is_text(*type, "Point") ||
      coordinates == value->end()) {
    return refuse("indexed point is not a GeoJSON Point");
  }
  if (!coordinates->is_array() || coordinates->size() != 2) return refuse("indexed point coordinate count");
  // Longitude comes first: [10, 20] is longitude 10, latitude 20, while [20, 100] fails on its
  // latitude. A third number, such as a height, has already been refused by the count.
  const auto lon = json::json_as_f64((*coordinates)[0]);
  if (!lon) return refuse("indexed point longitude");
  const auto lat = json::json_as_f64((*coordinates)[1]);
  if (!lat) return refuse("indexed point latitude");
  // Finiteness is tested before the range because NaN compares false with both limits and would
  // pass the range test.
  if (!std::isfinite(*lon)) return refuse("longitude must be finite");
  if (*lon < -180 || *lon > 180) return refuse("longitude is outside [-180, 180]");
  if (!std::isfinite(*lat)) return refuse("latitude must be finite");
  if (*lat < -90 || *lat > 90) return refuse("latitude is outside [-90, 90]");
  return geometry::Position{*lon, *lat};
}

run::QueryResult<std::optional<geometry::Shape>> geometry_field_value(const store::FieldValue& field) {
  if (std::holds_alternative<store::VectorField>(field)) {
    return std::unexpected(run::QueryError::database(Error::corrupt("indexed geometry field is a historical vector")));
  }
  const auto* value = std::get_if<JsonValue>(&field);
  // A Missing or Null field is an empty answer, whereas a value that cannot be read as a geometry
  // is an error.
  if (value == nullptr) return std::nullopt;
  auto shape = spatial::indexed_geometry_from_geojson(*value);
  if (!shape) return std::unexpected(run::QueryError::from_engine(std::move(shape.error())));
  return std::move(*shape);
}

Result<bool> external_key_matches(const store::FieldValue& field, const ScalarKeyRange& range) {
  // There is no separate vector case: a vector, a null, a missing field and a JSON value other
  // than a string all get the same refusal.
  const auto* value = std::get_if<JsonValue>(&field);
  if (value == nullptr || !value->is_string()) return refuse("row carries no external key");
  // The string is taken by reference, so its bytes are placed in the range without a copy and
  // without the scalar key encoding.
  return range.position(bytes_of(value->get_ref<const std::string&>())) == 0;
}

}  // namespace dravino::engine::query

// A row's field seen the way an index family sees it, for the filters,
// ranked executors and score evaluator that test one candidate row at a
// time: its scalar key, its JSON equality, its point, its geometry, its
// external key. A row decodes by its own, possibly older, layout, so the
// field may be a Vector where the index expects a value: each operation then
// fails with its family's "historical vector" message. Every refusal of a
// row's field is Corrupt: the row is damaged or too old for the index.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/catalog/index_expression.h"
#include "core/engine/geometry/shape.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "core/json/json_value.h"

namespace dravino::engine::query {

// What reading a row needs of a scalar index: its kind (Text, Int, Real or
// Bool) and its expression (nullptr: the field itself).
struct ScalarIndexView {
  store::Kind kind = store::Kind::Text;
  const catalog::IndexExpression* expression = nullptr;
};

// Whether the field passes the scalar predicate. Empty passes nothing; Null
// passes exactly a Null field and Missing exactly a Missing one; an exact
// key or a range never passes a Missing or Null field, and otherwise places
// the field's key, encoded into `key` (cleared first, reused per candidate).
// Fails with "scalar index field is a historical vector" or "indexed scalar
// row value: {the key encoder's message}".
Result<bool> scalar_filter_matches(const store::FieldValue& field, const ScalarIndexView& index,
                                   const ScalarKeyRange& range, std::vector<uint8_t>& key);

// The field's scalar key: the null key 00 for a Missing or Null field.
// Fails as scalar_filter_matches.
Result<std::vector<uint8_t>> scalar_index_value(const store::FieldValue& field, const ScalarIndexView& index);

// Missing equals nothing, Null only JSON null, a value by
// json_values_equal_numeric. Fails with "JSON equality field is a historical
// vector".
Result<bool> json_field_equals(const store::FieldValue& field, const JsonValue& value);

// None for a Missing or Null field; otherwise the field must be a GeoJSON
// Point object of exactly "type" and "coordinates" with two finite numbers
// in range. Fails with "spatial point field is a historical vector",
// "indexed point is not an object", "indexed point is not a GeoJSON Point",
// "indexed point coordinate count", "indexed point longitude", "indexed
// point latitude", "longitude must be finite", "longitude is outside [-180,
// 180]", "latitude must be finite" or "latitude is outside [-90, 90]".
Result<std::optional<geometry::Position>> point_field_value(const store::FieldValue& field);

// None for a Missing or Null field; otherwise the shape the geometry index
// reads (indexed_geometry_from_geojson), whose refusal is the result. Fails
// with "indexed geometry field is a historical vector".
run::QueryResult<std::optional<geometry::Shape>> geometry_field_value(const store::FieldValue& field);

// Whether the stored `__zq_key`, a JSON string, lies inside the range over
// raw key bytes. Fails with "row carries no external key" for any other
// field.
Result<bool> external_key_matches(const store::FieldValue& field, const ScalarKeyRange& range);

}  // namespace dravino::engine::query

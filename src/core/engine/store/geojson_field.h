// Geo and Point fields as JSON: the GeoJSON a row accepts for them, and the
// GeoJSON object a stored geometry becomes when a row is read.
//
// Accepted: a bare geometry object with exactly the members "type" (one of
// the six simple geometry names, exact case) and "coordinates", positions
// of exactly two numbers, every position inside longitude [-180, 180] and
// latitude [-90, 90]. Feature objects, geometry collections, "bbox", "crs",
// foreign members and third coordinates are refused. No geometric rule
// applies beyond that: open rings, one-position lines, empty lists pass.
#pragma once

#include <string>

#include "core/engine/geometry/shape.h"
#include "core/engine/store/record.h"
#include "core/json/json_value.h"

namespace dravino::engine::store {

// The first failing check decides: "geometry coordinates" (not an object,
// or no "coordinates"), "geometry extensions unsupported by P0" (not
// exactly two members), "geometry type" (no string "type"), "unsupported
// geometry", the coordinate reader's own type or length message, then
// "coordinate range".
RecordResult<geometry::Shape> geojson_to_shape(const JsonValue& value);

// {"coordinates": ..., "type": "<variant>"}, positions in stored order as
// [x, y] doubles, a NaN or infinite coordinate as null; nothing is closed
// or reordered.
JsonValue shape_to_geojson(const geometry::Shape& shape);

}  // namespace dravino::engine::store

// GeoJSON geometry coordinates (RFC 7946): the typed conversion of a
// "coordinates" value into a Shape, and the coordinate text of output.
// Reading checks only the nesting: a position is an array of exactly two
// numbers; empty lists, open rings and any magnitude pass.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/geometry/shape.h"
#include "core/json/json_value.h"

namespace dravino::engine::geometry {

// The variant named by a GeoJSON "type" ("Point" .. "MultiPolygon", exact
// case), or none.
std::optional<ShapeKind> geojson_shape_kind(std::string_view type);

// The first mismatch in document order is the error, worded as a JSON
// conversion: "invalid type: {found}, expected {what}" or
// "invalid length {n}, expected {what}".
std::expected<Shape, std::string> shape_from_geojson_coordinates(ShapeKind kind, const JsonValue& coordinates);

// Writers append numbers by coordinate_text with at most `decimals` decimals
// and never add white space.
// "[lon,lat]".
void write_geojson_position(std::string& out, int decimals, const Position& position);
// "[" positions "]", the first again at the end when the ring is open.
void write_geojson_ring(std::string& out, int decimals, const PositionList& ring);
// "[" rings "]".
void write_geojson_rings(std::string& out, int decimals, const PositionLists& rings);
// {"type":"<variant>","coordinates":...}; lines are never closed.
void write_geojson_geometry(std::string& out, int decimals, const Shape& shape);

}  // namespace dravino::engine::geometry

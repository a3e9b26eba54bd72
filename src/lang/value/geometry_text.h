// The geometry readers of the language layer: hexadecimal WKB or EWKB, WKT or
// EWKT, a GeoJSON geometry object, and geometry text of any of the three,
// told apart by its form. Malformed input is LangError::Parameter ("WKB: ",
// "WKT: ", "GeoJSON: ", "GeoJSON coordinates: " and the reader's message);
// another SRID or an unknown GeoJSON type is LangError::Unsupported.
#pragma once

#include <string_view>

#include "core/engine/geometry/shape.h"
#include "core/json/json_value.h"
#include "lang/lang_error.h"

namespace dravino::lang::value {

using engine::geometry::Shape;

LangResult<Shape> parse_hex_wkb(std::string_view text);
LangResult<Shape> parse_wkt(std::string_view text);
// Reads only "type" and "coordinates"; the nesting is checked, nothing else.
LangResult<Shape> parse_geojson(const JsonValue& value);
// "{" opens GeoJSON text, hexadecimal digits (after an optional "\x") are
// WKB, anything else is WKT.
LangResult<Shape> parse_geometry_text(std::string_view text);

}  // namespace dravino::lang::value

/*
 * Turns the text forms of a geometry into a Shape by calling the engine's readers and mapping
 * their failures to LangError. parse_geometry_text chooses the reader from the look of the trimmed
 * text. WKB and WKT results both pass through accept, which adds the message prefix and checks the
 * SRID.
 */
#include "lang/value/geometry_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/geometry/geojson.h"
#include "core/engine/geometry/wkb.h"
#include "core/engine/geometry/wkt.h"
#include "core/unicode/unicode.h"

namespace dravino::lang::value {
namespace {

namespace geometry = engine::geometry;

LangResult<Shape> accept(std::expected<geometry::SridShape, std::string> read, std::string_view prefix) {
  if (!read) return std::unexpected(LangError::parameter(fmt::format("{}{}", prefix, read.error())));
  // Input without an SRID is taken as it is. The returned Shape carries no SRID from here, so any
  // other than kWgs84Srid has to be refused at this point.
  if (read->srid && *read->srid != geometry::kWgs84Srid) {
    return std::unexpected(LangError::unsupported(geometry::srid_refusal(*read->srid)));
  }
  return std::move(read->shape);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

LangResult<Shape> parse_hex_wkb(std::string_view text) { return accept(geometry::read_hex_wkb(text), "WKB: "); }

LangResult<Shape> parse_wkt(std::string_view text) { return accept(geometry::read_wkt(text), "WKT: "); }

LangResult<Shape> parse_geojson(const JsonValue& value) {
  // The lookup runs only on an object; for other values the first test below fails before the
  // iterator is used.
  auto type = value.is_object() ? value.find("type") : value.end();
  if (!value.is_object() || type == value.end() || !type->is_string()) {
    return std::unexpected(LangError::parameter("GeoJSON has no `type`"));
  }
  auto coordinates = value.find("coordinates");
  if (coordinates == value.end()) return std::unexpected(LangError::parameter("GeoJSON has no `coordinates`"));
  const std::string& name = type->get_ref<const std::string&>();
  std::optional<geometry::ShapeKind> kind = geometry::geojson_shape_kind(name);
  if (!kind) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "GeoJSON type `{}`: the stored geometries are Point, LineString, Polygon and their Multi forms "
        "(docs/core/SPATIAL_FUNCTIONS.md)",
        name)));
  }
  auto shape = geometry::shape_from_geojson_coordinates(*kind, *coordinates);
  if (!shape) return std::unexpected(LangError::parameter(fmt::format("GeoJSON coordinates: {}", shape.error())));
  return std::move(*shape);
}

LangResult<Shape> parse_geometry_text(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.starts_with('{')) {
    auto value = json::parse_json(text);
    if (!value) return std::unexpected(LangError::parameter(fmt::format("GeoJSON: {}", value.error().display())));
    return parse_geojson(*value);
  }
  // With no digits after the prefix, all_of would hold for the empty range and choose WKB, so this
  // case goes to the WKT reader first.
  if (text == "\\x") return parse_wkt(text);
  std::string_view digits = text.starts_with("\\x") ? text.substr(2) : text;
  // The prefix is left out only for the digit test; parse_hex_wkb receives it with the text.
  if (!text.empty() && std::all_of(digits.begin(), digits.end(), is_hex_digit)) return parse_hex_wkb(text);
  return parse_wkt(text);
}

}  // namespace dravino::lang::value

/*
 * Converts between GeoJSON objects and typed shapes. Reading checks the object's members step by
 * step, hands the coordinates to the geometry reader and then tests the finished shape's bounding
 * box, so no position is range-checked on its own. Writing visits the shape's variant and nests
 * JSON arrays to the depth its type needs, using helpers that build on one another from a single
 * number up to lists of lists.
 */
#include "core/engine/store/geojson_field.h"

#include <cmath>

#include "core/engine/geometry/geojson.h"

namespace dravino::engine::store {
namespace {

std::unexpected<RecordError> fail(std::string message) { return std::unexpected(RecordError{std::move(message)}); }

bool in_range(const geometry::BoundingBox& box) {
  // Written so that a NaN bound fails every comparison.
  return box.minlon >= -180 && box.maxlon <= 180 && box.minlat >= -90 && box.maxlat <= 90;
}

// JSON has no spelling for NaN or infinity, so such a value is written as an explicit null.
JsonValue coordinate(double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(nullptr); }

JsonValue position(const geometry::Position& p) {
  return JsonValue::array({coordinate(p.lon), coordinate(p.lat)});
}

JsonValue positions(const geometry::PositionList& list) {
  // Starts as an explicit array because a default JsonValue is null: an empty list must come out
  // as [].
  JsonValue out = JsonValue::array();
  for (const auto& p : list) out.push_back(position(p));
  return out;
}

JsonValue position_lists(const geometry::PositionLists& lists) {
  JsonValue out = JsonValue::array();
  for (const auto& list : lists) out.push_back(positions(list));
  return out;
}

}  // namespace

RecordResult<geometry::Shape> geojson_to_shape(const JsonValue& value) {
  if (!value.is_object()) return fail("geometry coordinates");
  const auto coordinates = value.find("coordinates");
  if (coordinates == value.end()) return fail("geometry coordinates");
  // With "coordinates" already found, a size of two leaves room for one other member, which the
  // next check requires to be "type". An added "bbox" makes three and is refused here.
  if (value.size() != 2) return fail("geometry extensions unsupported by P0");
  const auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return fail("geometry type");
  const auto kind = geometry::geojson_shape_kind(type->get_ref<const std::string&>());
  if (!kind) return fail("unsupported geometry");
  auto shape = geometry::shape_from_geojson_coordinates(*kind, *coordinates);
  if (!shape) return fail(std::move(shape.error()));
  // A shape that yields no bounding box skips the range check and is accepted.
  if (const auto box = shape->bounding_box(); box && !in_range(*box)) return fail("coordinate range");
  return std::move(*shape);
}

JsonValue shape_to_geojson(const geometry::Shape& shape) {
  JsonValue coordinates = std::visit(
      [](const auto& v) -> JsonValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, geometry::Point>) {
          return position(v.position);
        } else if constexpr (std::is_same_v<T, geometry::LineString> || std::is_same_v<T, geometry::MultiPoint>) {
          return positions(v.positions);
        } else if constexpr (std::is_same_v<T, geometry::Polygon>) {
          return position_lists(v.rings);
        } else if constexpr (std::is_same_v<T, geometry::MultiLineString>) {
          return position_lists(v.lines);
        } else {
          // The remaining alternative holds a list of polygons, each a list of rings, so its
          // positions sit one array deeper than a polygon's.
          JsonValue out = JsonValue::array();
          for (const auto& polygon : v.polygons) out.push_back(position_lists(polygon));
          return out;
        }
      },
      static_cast<const geometry::Shape::variant&>(shape));
  JsonValue object = JsonValue::object();
  object["coordinates"] = std::move(coordinates);
  object["type"] = std::string(geometry::shape_kind_name(shape.kind()));
  return object;
}

}  // namespace dravino::engine::store

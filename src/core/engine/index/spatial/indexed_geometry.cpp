/*
 * Reads a row's field as a geometry and passes it on to cover_geometry. The three functions build
 * on each other: parse the GeoJSON value, decide whether the row has a geometry at all, then
 * compute its entries. A missing geometry is a normal empty result, while a malformed one is an
 * error.
 */
#include "core/engine/index/spatial/indexed_geometry.h"

#include <fmt/format.h>

#include "core/engine/geometry/geojson.h"

namespace dravino::engine::index::spatial {

using store::Error;

store::Result<geometry::Shape> indexed_geometry_from_geojson(const JsonValue& value) {
  if (!value.is_object()) return std::unexpected(Error::invalid_input("indexed geometry must be a GeoJSON object"));
  // With exactly two members, finding both names below proves that there is no third. An object
  // with an added "bbox" has three and stops here.
  if (value.size() != 2) return std::unexpected(Error::invalid_input("indexed geometry extensions are unsupported"));
  const auto coordinates = value.find("coordinates");
  if (coordinates == value.end()) {
    return std::unexpected(Error::invalid_input("indexed geometry requires coordinates"));
  }
  const auto type = value.find("type");
  if (type == value.end() || !type->is_string()) {
    return std::unexpected(Error::invalid_input("indexed geometry requires a type"));
  }
  const auto kind = geometry::geojson_shape_kind(type->get_ref<const std::string&>());
  if (!kind) return std::unexpected(Error::invalid_input("unsupported indexed geometry type"));
  auto shape = geometry::shape_from_geojson_coordinates(*kind, *coordinates);
  if (!shape) {
    return std::unexpected(Error::invalid_input_owned(fmt::format("indexed geometry coordinates: {}", shape.error())));
  }
  return std::move(*shape);
}

store::Result<std::optional<geometry::Shape>> indexed_geometry_of_row(const JsonValue& row, std::string_view field) {
  if (!row.is_object()) return std::nullopt;
  const auto member = row.find(field);
  if (member == row.end() || member->is_null()) return std::nullopt;
  auto shape = indexed_geometry_from_geojson(*member);
  if (!shape) return std::unexpected(std::move(shape.error()));
  // Coordinates may parse and still hold no position; refusing them here also covers callers that
  // want only the shape.
  if (!shape->bounding_box()) return std::unexpected(Error::invalid_input("indexed geometry must not be empty"));
  return std::move(*shape);
}

store::Result<GeometryCover> geometry_cover_of_row(uint64_t index, uint64_t sequence, const JsonValue& row,
                                                   std::string_view field) {
  auto shape = indexed_geometry_of_row(row, field);
  if (!shape) return std::unexpected(std::move(shape.error()));
  // The outer result carries errors and the inner optional absence. An empty cover lets a
  // comparison with the row's old entries delete them all.
  if (!*shape) return GeometryCover{};
  return cover_geometry(index, sequence, **shape);
}

}  // namespace dravino::engine::index::spatial

// The geometry a spatial index reads from a row's GeoJSON value: a bare
// geometry object with exactly the members "type" and "coordinates". Unlike
// the row encoder's reading, it applies no range, count, closure or
// finiteness rule: the index and the predicates that use the shape do.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/engine/geometry/shape.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::spatial {

// InvalidInput on refusal: "indexed geometry must be a GeoJSON object",
// "indexed geometry extensions are unsupported", "indexed geometry requires
// coordinates", "indexed geometry requires a type", "unsupported indexed
// geometry type" or "indexed geometry coordinates: {}" (the mismatch), the
// first that applies in that order.
store::Result<geometry::Shape> indexed_geometry_from_geojson(const JsonValue& value);

// The geometry of a row's indexed field: none when the row is not an object,
// lacks the member or holds null there; indexed_geometry_from_geojson's
// refusals; InvalidInput "indexed geometry must not be empty" for a shape
// without a position.
store::Result<std::optional<geometry::Shape>> indexed_geometry_of_row(const JsonValue& row, std::string_view field);

// The row's cell entries in one geometry index (none, or the cover of its
// geometry), for upkeep and builds.
store::Result<GeometryCover> geometry_cover_of_row(uint64_t index, uint64_t sequence, const JsonValue& row,
                                                   std::string_view field);

}  // namespace dravino::engine::index::spatial

// The geometry a spatial index reads from a row's GeoJSON value: a bare
// geometry object with exactly the members "type" and "coordinates". Unlike
// the row encoder's reading, it applies no range, count, closure or
// finiteness rule: the index and the predicates that use the shape do.
#pragma once

#include "core/engine/index/spatial/shape.h"
#include "core/engine/store/error.h"
#include "core/engine/store/json_value.h"

namespace dravino::engine::index::spatial {

// InvalidInput on refusal: "indexed geometry must be a GeoJSON object",
// "indexed geometry extensions are unsupported", "indexed geometry requires
// coordinates", "indexed geometry requires a type", "unsupported indexed
// geometry type" or "indexed geometry coordinates: {}" (the mismatch), the
// first that applies in that order.
store::Result<Shape> indexed_geometry_from_geojson(const store::JsonValue& value);

}  // namespace dravino::engine::index::spatial

// Distances on the WGS84 ellipsoid (semi-major axis 6378137 m, flattening
// 1/298.257223563), the solution of the inverse geodesic problem. The one
// solver is built on first use under a once-only guard and then only read,
// so any thread may measure.
#pragma once

#include <expected>

#include "core/engine/geometry/shape.h"
#include "core/engine/index/spatial/region.h"

namespace dravino::engine::index::spatial {

// Metres along the shortest path; NaN for a NaN coordinate or a latitude
// outside [-90, 90].
double geodesic_distance(const geometry::Position& a, const geometry::Position& b);

// radius >= the distance (a NaN distance is not within). "radius must be
// finite" and "radius must be non-negative" (-0 passes) are refused first;
// the coordinates are not checked.
std::expected<bool, RegionRefusal> within_radius(const geometry::Position& a, const geometry::Position& b,
                                                 double radius);

}  // namespace dravino::engine::index::spatial

// The spatial predicates between two shapes. Intersection follows the Earth:
// segments are great-circle arcs, rings are judged on the sphere and things
// closer than 1e-6 m touch. Within is decided on the longitude/latitude
// plane with a tolerance of 1e-9 degrees, and box overlap on binary32 boxes.
// None fails; NaN coordinates answer false rather than fault.
#pragma once

#include "core/engine/geometry/shape.h"

namespace dravino::engine::index::spatial {

// Box rejection, then containment of either shape's vertices in the other's
// polygons, arc crossings, and vertex-vertex and vertex-segment distances
// below 1e-6 m (which catch shared vertices and collinear overlaps).
bool shapes_intersect(const geometry::Shape& a, const geometry::Shape& b);

// Every vertex of a lies in b (closed) and, when b is a polygon, at least
// one lies in its interior. The edges of a between its vertices are not
// checked.
bool shape_within_planar(const geometry::Shape& a, const geometry::Shape& b);

// The binary32 boxes, rounded outward, overlap or touch; longitudes are
// plain numbers (no antimeridian wrap). False when either has no position.
bool bbox_overlap_float4(const geometry::Shape& a, const geometry::Shape& b);

// Within `metres` (a distance equal to it counts): the box rejection, then
// intersection, then the bounded distance. The radius is not checked here.
bool shape_dwithin(const geometry::Shape& a, const geometry::Shape& b, double metres);

}  // namespace dravino::engine::index::spatial

// The box that bounds a shape's great-circle arcs, not only its vertices: a
// segment bulges poleward out of the box of its ends (LINESTRING(0 60, 90
// 60) reaches 67.79 degrees north at longitude 45), and a polygon whose
// outer ring winds around a pole holds that pole. Whatever the spatial
// predicates count as part of a shape lies in this box, so an index entry or
// a query filter built on it never drops a match that a full scan finds.
#pragma once

#include <optional>

#include "core/engine/geometry/shape.h"

namespace dravino::engine::index::spatial {

// Shape::bounding_box with each segment's latitude extreme added when the
// extreme lies strictly inside the segment, rounded outward by more than
// its computation can err; a segment whose ends are (nearly) antipodal has
// no one great circle and reaches both poles. A polygon whose outer ring
// holds a pole (as the spheroidal ring test judges it) reaches that pole.
// Longitudes stay the plain numbers of the vertices, as in Shape's box: a
// segment that crosses the antimeridian makes the box wider than 180
// degrees, which callers read as every longitude. Absent for a shape with
// no position.
std::optional<geometry::BoundingBox> arc_bounding_box(const geometry::Shape& shape);

}  // namespace dravino::engine::index::spatial

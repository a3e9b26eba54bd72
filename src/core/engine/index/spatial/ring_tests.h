// Is a point inside a ring: on the sphere, for the spheroidal predicates, and
// on the longitude/latitude plane, for the planar ones. A ring need not be
// closed; its closing edge is implied.
#pragma once

#include "core/engine/geometry/shape.h"

namespace dravino::engine::index::spatial {

// Shapes closer than this on the ellipsoid touch.
inline constexpr double kTouchingMetres = 1e-6;
// Planar coordinates closer than this in degrees are one point.
inline constexpr double kPlanarTolerance = 1e-9;

// Rings spanning at most 5 degrees: the planar even-odd rule on longitudes
// relative to the first vertex, corrected where a great-circle edge bulges
// past the point. Wider rings: the winding of the ring seen from the point.
// A ring whose vertices keep to one side of the sphere holds, by the
// even-odd rule, the points on that side it winds around an odd number of
// times, and nothing on the far side, also when it crosses itself. A ring
// that no hemisphere holds holds a point it winds around that lies on its
// side holding less than half the sphere (both count when the ring halves
// it). With `boundary_counts`, a point within 1e-6 m of an edge is inside.
// Fewer than 3 positions hold nothing.
bool point_in_ring_spheroidal(const geometry::Position& point, const geometry::PositionList& ring,
                              bool boundary_counts);

// Planar, with a tolerance of 1e-9 degrees: the closed test counts the
// boundary as inside, the open one as outside.
bool point_in_ring_closed(const geometry::Position& point, const geometry::PositionList& ring);
bool point_in_ring_open(const geometry::Position& point, const geometry::PositionList& ring);

// On the planar segment p-q: projection parameter within [-1e-9, 1 + 1e-9]
// and distance below 1e-9 degrees; a segment shorter than 1e-10 degrees is a
// point matched within 1e-9 in both coordinates.
bool on_planar_segment(const geometry::Position& point, const geometry::Position& p, const geometry::Position& q);

}  // namespace dravino::engine::index::spatial

// Geodesic distances between shapes: a point against a great-circle segment
// by a golden-section search along it, whole shapes by their vertex pairs and
// vertex-segment pairs with an early stop under a bound, and the box test
// that rules a pair out before any of it. Metres on WGS84; segment-to-segment
// distances are never computed, so callers test intersection first.
#pragma once

#include "core/engine/geometry/shape.h"

namespace dravino::engine::index::spatial {

// The point at t (0 to 1) along the great-circle arc from p to q; p itself
// when the two coincide within 1e-12 radians.
geometry::Position arc_point(const geometry::Position& p, const geometry::Position& q, double t);

// The least distance from a to the arc p-q found by at most 60 golden-section
// steps, the search's midpoint and both ends (as rebuilt on the sphere).
double point_segment_distance(const geometry::Position& a, const geometry::Position& p, const geometry::Position& q);

struct BoundedDistance {
  bool within = false;  // bound >= distance
  // The least distance, or after an early stop the first one found within
  // the bound; +inf when nothing was measured.
  double distance = 0;
};

// With a finite bound, stops at the first pair within it; a bound that is
// NaN or infinite measures everything. Pairs whose lower bound exceeds the
// bound (or the best so far) are skipped.
BoundedDistance shape_distance_within(const geometry::Shape& a, const geometry::Shape& b, double bound);

// 0 when the shapes intersect, +inf when either holds no position, else the
// least vertex-vertex or vertex-segment distance.
double shape_distance(const geometry::Shape& a, const geometry::Shape& b);

// True when the boxes of a and b lie too far apart, allowing for the arcs'
// bulge, to come within `metres`. Never rejects a shape without a box or one
// wider than 180 degrees of longitude, nor a NaN comparison. The longitude
// gap is measured around the circle, the shorter way.
bool dwithin_box_rejects(const geometry::Shape& a, const geometry::Shape& b, double metres);

}  // namespace dravino::engine::index::spatial

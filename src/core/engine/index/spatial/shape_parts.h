// The vertices and segments of a shape, in storage order, as the measures,
// predicates and the arc box walk them.
#pragma once

#include <vector>

#include "core/engine/geometry/shape.h"

namespace dravino::engine::index::spatial {

struct Segment {
  geometry::Position p;
  geometry::Position q;
};

// Every position: polygons by rings, multi-shapes by members.
std::vector<geometry::Position> shape_vertices(const geometry::Shape& shape);

// Consecutive pairs of each line and ring, plus a ring's closing pair when
// its last position differs from its first (NaN counting as different).
// Points and MultiPoints have none, nor do lists of fewer than 2 positions.
std::vector<Segment> shape_segments(const geometry::Shape& shape);
std::vector<Segment> ring_segments(const geometry::PositionList& ring);

// The polygons of a Polygon (one) or MultiPolygon, as lists of rings; none
// for the other variants.
std::vector<const geometry::PositionLists*> shape_polygons(const geometry::Shape& shape);

}  // namespace dravino::engine::index::spatial

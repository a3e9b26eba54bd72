// What a Geometry filter probes of a spatial geometry index: a box that
// holds every point the filter's predicate can accept, rounded outward to
// binary32 like the boxes the index stores, and the cells of that box at
// each level the index files shapes at (0, 8 and 12).
//
// The box starts from the arc box of the predicate's shape, the box the
// index itself files stored shapes by, so a filter box and a stored box
// built from the same arcs always meet. Every predicate counts a distance
// of about 1e-6 m as touching, so every box is widened like a DWithin of
// 0 metres (1e-10 degrees each way) and DWithin by its own distance on top.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/index/spatial/float_box.h"
#include "core/engine/index/spatial/geometry_predicate.h"
#include "core/engine/index/spatial/region.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query {

// The ranges a level contributes before it gives up and probes all of it.
inline constexpr size_t kGeometryRangeBudget = 64;

// An inclusive run of Hilbert indexes at one of the levels 0, 8 and 12.
struct GeometryCellRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint8_t level = 0;
  bool operator==(const GeometryCellRange&) const = default;
};

struct GeometryFilterCover {
  // Level 0, then 8, then 12; ascending, disjoint and not touching within a
  // level.
  std::vector<GeometryCellRange> ranges;
  index::spatial::FloatBox box;
  // Some level needed more than kGeometryRangeBudget ranges and probes all
  // of its cells.
  bool fallback_world = false;
};

// The f64 box of the predicate (west never above east: a box over 180
// degrees of longitude, or one widened past the antimeridian or over a
// pole, spans -180 to 180). InvalidInput "geometry filter requires a
// non-empty geometry", "geometry dwithin metres must be finite and
// non-negative" (-0.0 passes). A DWithin of half the Earth's circumference
// or more, or a shape with a NaN coordinate, is the whole Earth.
run::QueryResult<index::spatial::LonLatBox> geometry_filter_box(const index::spatial::GeometryPredicate& predicate);

// The box rounded outward and its cover at each level; fails as
// geometry_filter_box.
run::QueryResult<GeometryFilterCover> prepare_geometry_filter(const index::spatial::GeometryPredicate& predicate);

}  // namespace dravino::engine::query

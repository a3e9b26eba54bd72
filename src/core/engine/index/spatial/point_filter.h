// PointFilter: the region a query asks of a point index, and its cover by
// order-16 Hilbert ranges that the index walks.
#pragma once

#include <variant>
#include <vector>

#include "core/engine/index/spatial/hilbert.h"
#include "core/engine/index/spatial/region.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::spatial {

struct PointCover {
  // Sorted, disjoint and not touching; at most 64, or the whole grid alone.
  std::vector<HilbertRange> ranges;
  // The ranges are the whole grid (also when the region is the whole Earth).
  bool fallback_world = false;
};

struct PointFilter {
  // A rectangle taken as given; west above east crosses the antimeridian.
  struct Bbox {
    LonLatBox box;
    bool operator==(const Bbox&) const = default;
  };
  // Every point within `metres` of the centre.
  struct Radius {
    double metres = 0;
    double lon = 0;
    double lat = 0;
    bool operator==(const Radius&) const = default;
  };

  std::variant<Bbox, Radius> area;

  // The cover with a budget of 64 ranges. A radius refused by radius_bounds
  // is InvalidInput with its text; a box is not checked.
  Result<PointCover> cover() const;
};

// Whether a box admits a point, every edge inclusive. West above east
// crosses the antimeridian; longitudes 180 and -180 are one meridian, so a
// box that reaches either admits a point on the other.
bool point_in_bbox(const LonLatBox& box, double lon, double lat);

}  // namespace dravino::engine::index::spatial

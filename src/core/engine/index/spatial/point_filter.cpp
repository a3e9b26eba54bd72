/*
 * Turns a query region into the Hilbert ranges to scan, and tests a point against a box. A radius
 * is first reduced to its bounding box, so both region kinds share one covering step.
 */
#include "core/engine/index/spatial/point_filter.h"

namespace dravino::engine::index::spatial {
namespace {

constexpr size_t kPointFilterBudget = 64;

}  // namespace

Result<PointCover> PointFilter::cover() const {
  LonLatBox box;
  if (const Radius* r = std::get_if<Radius>(&area)) {
    auto bounds = radius_bounds(r->lon, r->lat, r->metres);
    if (!bounds) return std::unexpected(Error::invalid_input(bounds.error()));
    box = *bounds;
  } else {
    box = std::get<Bbox>(area).box;
  }
  PointCover c{hilbert_ranges_for_box(box, kPointFilterBudget), false};
  c.fallback_world = c.ranges.size() == 1 && c.ranges.front() == WHOLE_POINT_GRID;
  return c;
}

bool point_in_bbox(const LonLatBox& box, double lon, double lat) {
  // The negated form also refuses a NaN latitude.
  if (!(box.south <= lat && lat <= box.north)) return false;
  if (box.west <= box.east) {
    return (box.west <= lon && lon <= box.east) || (lon == 180 && box.west == -180) || (lon == -180 && box.east == 180);
  }
  // With west 170 and east -170, longitude 175 passes the first test, -175 the second, and 0
  // neither.
  return lon >= box.west || lon <= box.east || (lon == 180 && box.east >= -180) || (lon == -180 && box.west <= 180);
}

}  // namespace dravino::engine::index::spatial

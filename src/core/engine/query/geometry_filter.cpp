#include "core/engine/query/geometry_filter.h"

#include <algorithm>
#include <cmath>
#include <ranges>

#include "core/engine/index/spatial/angles.h"
#include "core/engine/index/spatial/arc_box.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/index/spatial/hilbert.h"

namespace dravino::engine::query {
namespace {

using index::spatial::HilbertRange;
using index::spatial::LonLatBox;
using run::QueryError;

constexpr LonLatBox kWholeEarth{-180, 180, -90, 90};

std::unexpected<QueryError> refuse_geometry(std::string_view message) {
  return std::unexpected(QueryError::database(Error::invalid_input(message)));
}

// The box widened by an angle of `g` radians on the sphere of least
// curvature, with the margin added on every side.
LonLatBox widen(LonLatBox b, double g) {
  using namespace index::spatial;
  if (g >= kPi) return kWholeEarth;
  const double d = g * kDegreesPerRadian + kBoxMarginDegrees;
  b.south = std::max(b.south - d, -90.0);
  b.north = std::min(b.north + d, 90.0);
  // The parallel nearest a pole is where the widening in longitude is
  // greatest; a circle around the box that reaches a pole takes every
  // longitude.
  const double m = std::max(std::fabs(b.south), std::fabs(b.north)) * kRadiansPerDegree;
  if (g + m >= kHalfPi) {
    b.west = -180;
    b.east = 180;
    return b;
  }
  const double s = std::clamp(std::sin(g) / std::cos(m), -1.0, 1.0);
  const double dlon = std::asin(s) * kDegreesPerRadian + kBoxMarginDegrees;
  const double west = b.west - dlon, east = b.east + dlon;
  if (west > east || west < -180 || east > 180) {
    b.west = -180;
    b.east = 180;
  } else {
    b.west = west;
    b.east = east;
  }
  return b;
}

// The level's merged ranges, or none when the level must be probed whole.
std::optional<std::vector<HilbertRange>> level_ranges(uint8_t level, const LonLatBox& b) {
  std::vector<HilbertRange> ranges =
      index::spatial::cover_box_with_ranges(level, kGeometryRangeBudget, b.west, b.east, b.south, b.north);
  const uint64_t last_cell = (uint64_t{1} << (2 * level)) - 1;
  for (const HilbertRange& r : ranges) {
    if (r.lo > r.hi || r.hi > last_cell) return std::nullopt;
  }
  index::spatial::sort_and_merge_ranges(ranges);
  if (ranges.empty() || ranges.size() > kGeometryRangeBudget) return std::nullopt;
  return ranges;
}

}  // namespace

run::QueryResult<LonLatBox> geometry_filter_box(const index::spatial::GeometryPredicate& predicate) {
  const std::optional<geometry::BoundingBox> arcs = index::spatial::arc_bounding_box(predicate.shape());
  if (!arcs) return refuse_geometry("geometry filter requires a non-empty geometry");
  double metres = 0;
  if (const auto* dwithin = std::get_if<index::spatial::GeometryPredicate::DWithin>(&predicate.value)) {
    metres = dwithin->metres;
    if (!std::isfinite(metres) || metres < 0) return refuse_geometry("geometry dwithin metres must be finite and non-negative");
  }
  LonLatBox box{arcs->minlon, arcs->maxlon, arcs->minlat, arcs->maxlat};
  // No cell can be said to miss a position that is not a number.
  if (std::isnan(box.west) || std::isnan(box.east) || std::isnan(box.south) || std::isnan(box.north)) {
    return kWholeEarth;
  }
  if (box.east - box.west > 180) {
    box.west = -180;
    box.east = 180;
  }
  return widen(box, metres / index::spatial::kLeastCurvatureRadius);
}

run::QueryResult<GeometryFilterCover> prepare_geometry_filter(const index::spatial::GeometryPredicate& predicate) {
  auto box = geometry_filter_box(predicate);
  if (!box) return std::unexpected(std::move(box.error()));
  GeometryFilterCover cover;
  cover.box = index::spatial::round_outward(box->west, box->east, box->south, box->north);
  for (uint8_t level : index::spatial::GEOMETRY_LEVELS | std::views::reverse) {
    if (level == index::spatial::LEVEL_WORLD) {
      cover.ranges.push_back({0, 0, level});  // the one world cell; never too many
      continue;
    }
    auto ranges = level_ranges(level, *box);
    if (!ranges) {
      cover.fallback_world = true;
      ranges = {{0, (uint64_t{1} << (2 * level)) - 1}};
    }
    for (const HilbertRange& r : *ranges) cover.ranges.push_back({r.lo, r.hi, level});
  }
  return cover;
}

}  // namespace dravino::engine::query

/*
 * Turns a centre and radius, or four given edges, into a longitude/latitude box, and such a box
 * into Hilbert ranges. Apart from the fixed kWholeEarth, both box makers put the edges through
 * check_longitude and check_latitude, so an accepted box is finite, in range and has south no
 * higher than north. hilbert_ranges_for_box relies on that and does not check again. West above
 * east means a crossing of the antimeridian throughout, so the two must never be sorted.
 */
#include "core/engine/index/spatial/region.h"

#include <algorithm>
#include <cmath>

#include "core/engine/index/spatial/angles.h"

namespace dravino::engine::index::spatial {
namespace {

// Like wrap_longitude, but a positive longitude that lands on -180 stays at
// 180, so that a box east of the centre never ends at its far side.
double wrap_box_longitude(double v) {
  double r = wrap_longitude(v);
  return v > 0 && r == -180 ? 180 : r;
}

constexpr LonLatBox kWholeEarth{-180, 180, -90, 90};

}  // namespace

std::expected<void, RegionRefusal> check_longitude(double lon) {
  // Tested first because NaN > 180 is false and would slip through the range test.
  if (!std::isfinite(lon)) return std::unexpected("longitude must be finite");
  if (std::fabs(lon) > 180) return std::unexpected("longitude is outside [-180, 180]");
  return {};
}

std::expected<void, RegionRefusal> check_latitude(double lat) {
  if (!std::isfinite(lat)) return std::unexpected("latitude must be finite");
  if (std::fabs(lat) > 90) return std::unexpected("latitude is outside [-90, 90]");
  return {};
}

std::expected<LonLatBox, RegionRefusal> radius_bounds(double lon, double lat, double metres) {
  if (!std::isfinite(metres)) return std::unexpected(kRadiusNotFinite);
  if (metres < 0) return std::unexpected(kRadiusNegative);
  // The angle seen from the sphere's centre: 1,000,000 m gives a = 0.1578, so d = 9.04 degrees.
  double a = metres / kLeastCurvatureRadius;
  if (a >= kPi) return kWholeEarth;

  double d = a * kDegreesPerRadian;
  LonLatBox box;
  // fmax and fmin give the bound itself for a NaN sum.
  box.south = std::fmax(lat - d - kBoxMarginDegrees, -90);
  box.north = std::fmin(lat + d + kBoxMarginDegrees, 90);
  double phi = lat * kRadiansPerDegree;
  // At latitude 85 a reach of 9.04 degrees passes the pole, where all meridians meet. Leaving such
  // circles to this branch also keeps cos(phi) above zero in the other.
  if (phi - a <= -kHalfPi || phi + a >= kHalfPi) {
    box.west = -180;
    box.east = 180;
  } else {
    // The circle is widest poleward of its centre, so d / cos(phi) would be too narrow: at
    // latitude 60 with a = 0.1578 that gives 18.09 degrees, the arcsine 18.32.
    double s = std::sin(a) / std::cos(phi);
    if (s < -1) s = -1;
    if (s > 1) s = 1;
    double e = std::asin(s) * kDegreesPerRadian + kBoxMarginDegrees;
    // Longitude 175 with e = 10 gives west 165 and east -175, a crossing box.
    box.west = wrap_box_longitude(lon - e);
    box.east = wrap_box_longitude(lon + e);
    if (auto ok = check_longitude(box.west); !ok) return std::unexpected(ok.error());
    if (auto ok = check_longitude(box.east); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = check_latitude(box.south); !ok) return std::unexpected(ok.error());
  if (auto ok = check_latitude(box.north); !ok) return std::unexpected(ok.error());
  if (box.south > box.north) return std::unexpected("south latitude exceeds north latitude");
  return box;
}

std::expected<LonLatBox, RegionRefusal> validate_point_box(double west, double east, double south, double north) {
  for (double lon : {west, east}) {
    if (auto ok = check_longitude(lon); !ok) return std::unexpected(ok.error());
  }
  for (double lat : {south, north}) {
    if (auto ok = check_latitude(lat); !ok) return std::unexpected(ok.error());
  }
  if (south > north) return std::unexpected("south latitude exceeds north latitude");
  return LonLatBox{west, east, south, north};
}

std::vector<HilbertRange> hilbert_ranges_for_box(const LonLatBox& box, size_t budget) {
  const std::vector<HilbertRange> whole{WHOLE_POINT_GRID};
  if (box.west == -180 && box.east == 180) return whole;

  struct Piece {
    double west, east;
  };
  std::vector<Piece> pieces;
  if (box.west > box.east) {
    pieces = {{box.west, 180}, {-180, box.east}};
  } else {
    pieces = {{box.west, box.east}};
    if (box.west == -180) pieces.push_back({180, 180});
    if (box.east == 180) pieces.push_back({-180, -180});
  }

  std::vector<HilbertRange> ranges;
  for (const Piece& piece : pieces) {
    std::vector<HilbertRange> part =
        cover_box_with_ranges(POINT_ORDER, budget, piece.west, piece.east, box.south, box.north);
    ranges.insert(ranges.end(), part.begin(), part.end());
    // The whole grid contains any box, so giving up here costs precision but loses no cell.
    if (ranges.size() > 128) return whole;
  }
  sort_and_merge_ranges(ranges);
  for (const HilbertRange& r : ranges) {
    if (r.lo > r.hi || r.hi > WHOLE_POINT_GRID.hi) return whole;
  }
  if (ranges.size() > 64) return whole;
  return ranges;
}

}  // namespace dravino::engine::index::spatial

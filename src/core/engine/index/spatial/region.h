// Query regions of the point index: a centre with a radius, or a rectangle,
// normalised to a longitude/latitude box and covered by order-16 Hilbert
// ranges. Refusals are static texts that the caller reports with the error
// kind it chooses.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "core/engine/index/spatial/hilbert.h"

namespace dravino::engine::index::spatial {

// Degrees; south <= north, and west > east crosses the antimeridian (east
// from west to 180, then on from -180 to east).
struct LonLatBox {
  double west = 0;
  double east = 0;
  double south = 0;
  double north = 0;
  bool operator==(const LonLatBox&) const = default;
};

// The smallest radius of curvature of WGS84 (the meridian's at the
// equator), so that an angle of metres / R never falls short on the
// ellipsoid; the boxes widened by a distance take this angle, plus
// kBoxMarginDegrees each way.
inline constexpr double kLeastCurvatureRadius = 6335439.3272928195;
inline constexpr double kBoxMarginDegrees = 1e-10;

// A static message of a refused region or radius.
using RegionRefusal = std::string_view;

// The texts shared with the point index and the point filters.
inline constexpr std::string_view kRadiusNotFinite = "radius must be finite";
inline constexpr std::string_view kRadiusNegative = "radius must be non-negative";

// Checks one longitude ("longitude must be finite", "longitude is outside
// [-180, 180]") or latitude ("latitude must be finite", "latitude is outside
// [-90, 90]").
std::expected<void, RegionRefusal> check_longitude(double lon);
std::expected<void, RegionRefusal> check_latitude(double lat);

// The box holding every point within `metres` of the centre, on a sphere of
// the smallest WGS84 radius of curvature with 1e-10 degrees to spare; all
// longitudes when the circle reaches a pole, the whole Earth from half the
// circumference on. The centre is not checked: a longitude beyond 180 folds
// back and a bad latitude shows in the result's checks.
std::expected<LonLatBox, RegionRefusal> radius_bounds(double lon, double lat, double metres);

// A rectangle as given, after the four coordinate checks in the order west,
// east, south, north and "south latitude exceeds north latitude". West above
// east is accepted.
std::expected<LonLatBox, RegionRefusal> validate_point_box(double west, double east, double south, double north);

// Order-16 ranges of a box, split at the antimeridian, each piece covered
// within `budget`; the whole grid alone when the box spans every longitude,
// when the pieces give more than 128 ranges or more than 64 after merging,
// or when a range falls outside the grid. A box touching longitude -180 or
// 180 also covers the other's column: they are one meridian.
std::vector<HilbertRange> hilbert_ranges_for_box(const LonLatBox& box, size_t budget);

}  // namespace dravino::engine::index::spatial

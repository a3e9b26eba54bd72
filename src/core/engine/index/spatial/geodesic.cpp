#include "core/engine/index/spatial/geodesic.h"

#include <GeographicLib/Geodesic.hpp>
#include <cmath>

namespace dravino::engine::index::spatial {
namespace {

const GeographicLib::Geodesic& wgs84() {
  // A function-local static is built once, under the language's own
  // once-only guard, and is never written afterwards.
  static const GeographicLib::Geodesic solver(6378137, 1 / 298.257223563);
  return solver;
}

}  // namespace

double geodesic_distance(const geometry::Position& a, const geometry::Position& b) {
  double metres = 0;
  wgs84().Inverse(a.lat, a.lon, b.lat, b.lon, metres);
  return metres;
}

std::expected<bool, RegionRefusal> within_radius(const geometry::Position& a, const geometry::Position& b,
                                                 double radius) {
  if (!std::isfinite(radius)) return std::unexpected(kRadiusNotFinite);
  if (radius < 0) return std::unexpected(kRadiusNegative);
  return radius >= geodesic_distance(a, b);
}

}  // namespace dravino::engine::index::spatial

// Angle constants and the longitude wrap shared by the covers, measures and
// predicates. The constants are written out so that every caller rounds the
// same way.
#pragma once

#include <cmath>

namespace dravino::engine::index::spatial {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kRadiansPerDegree = 0.017453292519943295;
inline constexpr double kDegreesPerRadian = 57.29577951308232;

// A longitude or a difference of longitudes brought into [-180, 180).
inline double wrap_longitude(double x) {
  double m = std::fmod(x + 180, 360);
  if (m < 0) m += 360;
  return m - 180;
}

}  // namespace dravino::engine::index::spatial

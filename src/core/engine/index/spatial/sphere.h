// Unit vectors on the sphere, on which segments are great-circle arcs:
// x = cos lat cos lon, y = cos lat sin lon, z = sin lat.
#pragma once

#include <cmath>

#include "core/engine/geometry/shape.h"
#include "core/engine/index/spatial/angles.h"

namespace dravino::engine::index::spatial {

struct Vec3 {
  double x = 0;
  double y = 0;
  double z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 v) { return {s * v.x, s * v.y, s * v.z}; }
inline Vec3 operator-(Vec3 v) { return {-v.x, -v.y, -v.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(Vec3 v) { return std::sqrt(dot(v, v)); }

inline Vec3 unit_vector(const geometry::Position& p) {
  double lon = p.lon * kRadiansPerDegree, lat = p.lat * kRadiansPerDegree;
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

// Vectors and cross products shorter than this are degenerate.
inline constexpr double kDegenerateLength = 1e-18;

}  // namespace dravino::engine::index::spatial

/*
 * Estimates distances from below with plane trigonometry. Both bounds shrink longitude differences
 * by longitude_scale and multiply by a small metre length per degree; the segment bound also
 * carries the arc's bulge, which lower() subtracts. Each approximation must err towards a shorter
 * distance, or a caller could discard a pair that matters.
 */
#include "core/engine/index/spatial/lower_bounds.h"

#include <algorithm>
#include <cmath>

#include "core/engine/index/spatial/angles.h"

namespace dravino::engine::index::spatial {
namespace {

constexpr double kSmallSpan = 5;
constexpr double kSmallBulgePerSquareDegree = 0.0011;
constexpr double kSmallBulgeMetresPerSquareDegree = 122;
constexpr double kBulgeMetresPerDegree = 111700;
// This is 90 degrees at kBulgeMetresPerDegree.
constexpr double kLargestBulgeMetres = 10053000;

// The half-span cosine c of a span over 5 degrees: the arc's vertex rises
// atan(1 / sqrt c) - atan(sqrt c) above its ends at worst. None when c <= 0.
bool half_span_bulge(double span, double& degrees) {
  double c = std::cos(std::min(span, 180.0) * kRadiansPerDegree * 0.5);
  if (c <= 0) return false;
  double root = std::sqrt(c);
  // A span of 90 degrees gives c = 0.7071 and root = 0.8409, so a bulge of about 9.88 degrees.
  degrees = (std::atan(1 / root) - std::atan(root)) * kDegreesPerRadian;
  return true;
}

}  // namespace

double bulge_degrees(double span) {
  // At 5 degrees the quadratic gives 0.0275, just above the 0.0273 of the exact formula, so the
  // switch does not understate the bulge.
  if (span <= kSmallSpan) return kSmallBulgePerSquareDegree * span * span;
  double degrees = 0;
  return half_span_bulge(span, degrees) ? degrees : 90;
}

double bulge_metres(double span) {
  if (span <= kSmallSpan) return kSmallBulgeMetresPerSquareDegree * span * span;
  double degrees = 0;
  return half_span_bulge(span, degrees) ? degrees * kBulgeMetresPerDegree : kLargestBulgeMetres;
}

double longitude_scale(double span, double latitude) {
  // At least one degree is added: span 3 at latitude 59 reaches 60 and gives a scale of 0.5.
  double reach = std::min(std::max(bulge_degrees(span), 1.0) + latitude, 90.0);
  return std::max(std::cos(reach * kRadiansPerDegree), 0.0);
}

double point_pair_bound(const geometry::Position& a, const geometry::Position& b) {
  double dlon = wrap_longitude(a.lon - b.lon);
  double dlat = a.lat - b.lat;
  double span = std::max(std::fabs(dlon), std::fabs(dlat));
  double k = longitude_scale(span, std::max(std::fabs(a.lat), std::fabs(b.lat)));
  return std::hypot(k * dlon, dlat) * kMetresPerDegreeAtLeast;
}

// A 5 degree segment has a correction of 3050 m, so an estimate of 2211 m yields 0, which rules
// nothing out.
double SegmentBound::lower() const { return std::max(estimate - correction, 0.0); }

SegmentBound point_segment_bound(const geometry::Position& a, const geometry::Position& p,
                                 const geometry::Position& q) {
  double dlon_a = wrap_longitude(a.lon - p.lon);
  double dlat_a = a.lat - p.lat;
  double dlon_q = wrap_longitude(q.lon - p.lon);
  double dlat_q = q.lat - p.lat;
  double t1 = std::max(std::fabs(dlon_a), std::fabs(dlat_a));
  double t2 = std::max(t1, std::fabs(q.lat - a.lat));
  double t3 = std::max(std::fabs(dlon_q), std::fabs(dlat_q));
  double latitude = std::max({std::fabs(p.lat), std::fabs(q.lat), std::fabs(a.lat)});
  double k = longitude_scale(t2 + t3, latitude);

  double x = dlon_a * k, y = dlat_a;
  double sx = dlon_q * k, sy = dlat_q;
  double length2 = sx * sx + sy * sy;
  if (length2 > 0) {
    // The clamp keeps the nearest point on the segment: for offset (3, 4) and segment (2, 0), 1.5
    // becomes 1 and (1, 4) remains. A zero-length segment skips this and measures to p.
    double s = std::clamp((y * sy + x * sx) / length2, 0.0, 1.0);
    x -= sx * s;
    y -= sy * s;
  }
  return {std::hypot(x, y) * kMetresPerDegreeAtLeast, bulge_metres(t3)};
}

}  // namespace dravino::engine::index::spatial

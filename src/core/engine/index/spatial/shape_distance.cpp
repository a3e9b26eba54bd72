/*
 * Measures how far apart two shapes are by taking geodesic distances between vertices first and
 * then from vertices to points along the other shape's segments. Cheap lower bounds decide which
 * pairs are worth the exact measure, and a finite bound ends the walk at the first pair that meets
 * it. shape_distance adds the intersection test, which the walk itself lacks. dwithin_box_rejects
 * works from bounding boxes alone and can only rule a pair out, never confirm it.
 */
#include "core/engine/index/spatial/shape_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/lower_bounds.h"
#include "core/engine/index/spatial/predicates.h"
#include "core/engine/index/spatial/shape_parts.h"
#include "core/engine/index/spatial/sphere.h"

namespace dravino::engine::index::spatial {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kGolden = 0.618033988749895;

}  // namespace

geometry::Position arc_point(const geometry::Position& p, const geometry::Position& q, double t) {
  Vec3 a = unit_vector(p), b = unit_vector(q);
  double omega = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
  // Nearly equal points would make s vanish, and the weights below divide by it.
  if (omega < 1e-12) return p;
  double s = std::sin(omega);
  // Spherical interpolation: the weights make t proportional to the angle travelled. Halfway along
  // a 90 degree arc both are sin(45) / sin(90) = 0.707.
  Vec3 c = (std::sin((1 - t) * omega) / s) * a + (std::sin(t * omega) / s) * b;
  double n = length(c);
  if (n < 1e-15) return p;
  // Rounding may leave the normalised z a hair beyond 1, where asin fails.
  double z = std::clamp(c.z / n, -1.0, 1.0);
  return {std::atan2(c.y, c.x) * kDegreesPerRadian, std::asin(z) * kDegreesPerRadian};
}

double point_segment_distance(const geometry::Position& a, const geometry::Position& p, const geometry::Position& q) {
  auto f = [&](double t) { return geodesic_distance(a, arc_point(p, q, t)); };
  double lo = 0, hi = 1;
  double x1 = 0.381966011250105, x2 = kGolden;
  double f1 = f(x1), f2 = f(x2);
  // The golden ratio lets one probe be reused, so a step costs one new distance. Dropping [0,
  // 0.382] leaves the old x2 = 0.618 as the new x1, and only x2 = 0.764 is measured. Sixty steps
  // narrow the interval to about 3e-13 of the arc.
  for (int step = 0; step < 60; ++step) {
    double width;
    if (f2 <= f1) {
      width = hi - x1;
      lo = x1;
      double old_x1 = x1;
      x1 = x2;
      f1 = f2;
      x2 = old_x1 + kGolden * width;
      f2 = f(x2);
    } else {
      width = x2 - lo;
      hi = x2;
      double old_x2 = x2;
      x2 = x1;
      f2 = f1;
      x1 = old_x2 - kGolden * width;
      f1 = f(x1);
    }
    if (width < 1e-15) break;
  }
  // fmin lets no NaN displace a number.
  return std::fmin(std::fmin(f((lo + hi) / 2), f(0)), f(1));
}

BoundedDistance shape_distance_within(const geometry::Shape& a, const geometry::Shape& b, double bound) {
  const std::vector<geometry::Position> va = shape_vertices(a), vb = shape_vertices(b);
  const bool finite = std::isfinite(bound);
  double best = kInfinity;

  for (const geometry::Position& u : va) {
    for (const geometry::Position& v : vb) {
      double threshold = finite ? bound : best;
      // A skipped pair leaves best alone: if every pair's lower bound is 250 m and the bound is
      // 100, the result is false with distance +inf, not the true distance.
      if (threshold < point_pair_bound(u, v)) continue;
      // With best as the first argument, std::min keeps it when the new distance is NaN.
      best = std::min(best, geodesic_distance(u, v));
      if (finite && best <= bound) return {true, best};
    }
  }

  // Each vertex of one shape against each segment of the other; true when a
  // finite bound was met.
  auto vertices_to_segments = [&](const std::vector<geometry::Position>& vertices, const geometry::Shape& other) {
    const std::vector<Segment> segments = shape_segments(other);
    for (const geometry::Position& v : vertices) {
      for (const Segment& s : segments) {
        double lower = point_segment_bound(v, s.p, s.q).lower();
        if (!(lower <= (finite ? bound : best))) continue;
        best = std::min(best, point_segment_distance(v, s.p, s.q));
        if (finite && best <= bound) return true;
      }
    }
    return false;
  };
  // Both directions are needed, since a vertex of b may face the middle of a segment of a.
  if (vertices_to_segments(va, b) || vertices_to_segments(vb, a)) return {true, best};
  return {bound >= best, best};
}

double shape_distance(const geometry::Shape& a, const geometry::Shape& b) {
  // Must come first: two crossing lines, or a point inside a polygon, can have all their vertices
  // far from the other's segments.
  if (shapes_intersect(a, b)) return 0;
  return shape_distance_within(a, b, kInfinity).distance;
}

bool dwithin_box_rejects(const geometry::Shape& a, const geometry::Shape& b, double metres) {
  std::optional<geometry::BoundingBox> ba = a.bounding_box(), bb = b.bounding_box();
  if (!ba || !bb) return false;
  double lon_span_a = ba->maxlon - ba->minlon, lon_span_b = bb->maxlon - bb->minlon;
  if (lon_span_a > 180 || lon_span_b > 180) return false;

  double lat_gap = std::max({bb->minlat - ba->maxlat, ba->minlat - bb->maxlat, 0.0});
  // Around the circle: d is how far east of a's east edge b begins; the gap
  // the other way round is what the two spans leave of the rest.
  double d = std::fmod(bb->minlon - ba->maxlon, 360);
  // An east edge at 170 and a west edge at -175 give -345, which becomes a gap of 15.
  if (d < 0) d += 360;
  double lon_gap = 0;
  // Otherwise the boxes overlap and the gap stays 0: for 0 to 10 and 5 to 20, d is 355 and the sum
  // 380.
  if (d + lon_span_a + lon_span_b < 360) lon_gap = std::min(d, 360 - lon_span_a - lon_span_b - d);

  double span = std::max({lon_span_a, lon_span_b, ba->maxlat - ba->minlat, bb->maxlat - bb->minlat, lon_gap, lat_gap});
  double latitude =
      std::max({std::fabs(ba->minlat), std::fabs(ba->maxlat), std::fabs(bb->minlat), std::fabs(bb->maxlat)});
  double k = longitude_scale(span, latitude);
  return metres < std::hypot(k * lon_gap, lat_gap) * kMetresPerDegreeAtLeast - bulge_metres(span);
}

}  // namespace dravino::engine::index::spatial

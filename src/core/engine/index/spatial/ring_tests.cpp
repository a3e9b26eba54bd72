#include "core/engine/index/spatial/ring_tests.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "core/engine/index/spatial/lower_bounds.h"
#include "core/engine/index/spatial/shape_distance.h"
#include "core/engine/index/spatial/sphere.h"

namespace dravino::engine::index::spatial {
namespace {

// Rings wider than this are judged by winding.
constexpr double kWindingSpan = 5;
// Consecutive vertices closer than this (radians) give no usable direction
// for the ring's turning.
constexpr double kTurningEdge = 1e-8;
// A total turning this close to zero halves the sphere: neither side is the
// smaller.
constexpr double kHalvingTurning = 1e-6;
// How far before the ring's near-side direction every vertex must lie (the
// cosine of the angle), and how many rounds may look for that direction.
constexpr double kNearSideMargin = 1e-9;
constexpr int kNearSideRounds = 32;

// The sum of the ring's signed turning angles on the sphere, left turns
// positive. By Gauss-Bonnet the area on the left is 2 pi minus this, so a
// positive sum puts the smaller side on the left.
double ring_turning(const geometry::PositionList& ring) {
  std::vector<Vec3> v;
  for (const geometry::Position& p : ring) {
    Vec3 u = unit_vector(p);
    if (v.empty() || length(cross(v.back(), u)) >= kTurningEdge) v.push_back(u);
  }
  while (v.size() > 1 && length(cross(v.back(), v.front())) < kTurningEdge) v.pop_back();
  size_t m = v.size();
  if (m < 3) return 0;
  double total = 0;
  for (size_t i = 0; i < m; ++i) {
    Vec3 prev = v[(i + m - 1) % m], cur = v[i], next = v[(i + 1) % m];
    Vec3 in = cross(cross(prev, cur), cur);
    Vec3 out = cross(cross(cur, next), cur);
    total += std::atan2(dot(cross(in, out), cur), dot(in, out));
  }
  return total;
}

// A direction that every vertex lies more than kNearSideMargin before, when
// one is found: the vertices' sum, moved towards the vertex furthest behind
// it for a few rounds. Every minor arc between two vertices then stays on the
// near side, so the far open hemisphere meets no edge and lies wholly outside
// the ring, whether the ring crosses itself or not.
std::optional<Vec3> near_side(const geometry::PositionList& ring) {
  Vec3 sum;
  for (const geometry::Position& p : ring) sum = sum + unit_vector(p);
  for (int round = 0; round < kNearSideRounds; ++round) {
    double n = length(sum);
    if (n < kDegenerateLength) return std::nullopt;
    Vec3 direction = (1 / n) * sum;
    Vec3 behind;
    double least = 2;
    for (const geometry::Position& p : ring) {
      Vec3 v = unit_vector(p);
      if (double d = dot(v, direction); d < least) {
        least = d;
        behind = v;
      }
    }
    if (least > kNearSideMargin) return direction;
    sum = direction + behind;
  }
  return std::nullopt;
}

// The winding of the ring seen from the point counts, with their signs, the
// edges crossed on the way from the point's antipode to the point. When the
// ring keeps to one side of the sphere, the antipode of a point on that side
// is outside, so the point is inside when it is crossed an odd number of
// times: the even-odd rule of the small rings, which holds for a ring that
// crosses itself. A point on the far side is outside. A ring that no
// hemisphere holds has no such reference; there the point must also lie on
// the side of the ring that holds less than half the sphere (both count when
// the ring halves it), which is sound for a ring that does not cross itself.
bool inside_by_winding(const geometry::Position& point, const geometry::PositionList& ring) {
  Vec3 p = unit_vector(point);
  const std::optional<Vec3> near = near_side(ring);
  if (near && !(dot(p, *near) > 0)) return false;
  auto tangent = [&](const geometry::Position& vertex, Vec3& t) {
    Vec3 v = unit_vector(vertex);
    Vec3 projected = v - dot(v, p) * p;
    double n = length(projected);
    if (n < kDegenerateLength) return false;
    t = (1 / n) * projected;
    return true;
  };
  Vec3 prev;
  if (!tangent(ring.back(), prev)) return false;
  double sum = 0;
  for (const geometry::Position& vertex : ring) {
    Vec3 t;
    if (!tangent(vertex, t)) return false;
    sum += std::atan2(dot(cross(prev, t), p), dot(prev, t));
    prev = t;
  }
  if (near) return std::lround(sum / (2 * kPi)) % 2 != 0;
  if (!(std::fabs(sum) > kPi)) return false;
  double turning = ring_turning(ring);
  if (std::fabs(turning) < kHalvingTurning) return true;
  return (sum > 0) == (turning > 0);
}

// Half the shoelace sum in (relative longitude, latitude), closing term
// included: positive for a counter-clockwise ring.
double planar_area(const geometry::PositionList& ring, double origin) {
  size_t n = ring.size();
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const geometry::Position& a = ring[i];
    const geometry::Position& b = ring[(i + 1) % n];
    sum += wrap_longitude(a.lon - origin) * b.lat - wrap_longitude(b.lon - origin) * a.lat;
  }
  return sum / 2;
}

// The planar parity of a small ring, flipped once for each edge whose
// great circle puts the point on the other side than its straight chord.
bool inside_small_ring(const geometry::Position& point, const geometry::PositionList& ring, bool parity) {
  size_t n = ring.size();
  Vec3 p = unit_vector(point);
  bool correction = false;
  bool remembered = false;
  double side0 = 0;
  for (size_t i = 0; i < n; ++i) {
    const geometry::Position& a = ring[i];
    const geometry::Position& b = ring[(i + 1) % n];
    SegmentBound bound = point_segment_bound(point, a, b);
    if (bound.estimate > bound.correction) continue;
    double dlon_edge = wrap_longitude(b.lon - a.lon);
    double dlon_point = wrap_longitude(point.lon - a.lon);
    double dlat_edge = b.lat - a.lat;
    double length2 = dlat_edge * dlat_edge + dlon_edge * dlon_edge;
    if (length2 <= 0) continue;
    double t = ((point.lat - a.lat) * dlat_edge + dlon_point * dlon_edge) / length2;
    if (t < 0 || t > 1) continue;
    Vec3 normal = cross(unit_vector(a), unit_vector(b));
    double normal_length = length(normal);
    if (normal_length < kDegenerateLength) continue;
    double side = dot(p, (1 / normal_length) * normal);
    double planar_side = (point.lat - a.lat) * dlon_edge - dlat_edge * dlon_point;
    if (planar_side == 0) {
      if (!remembered && side != 0) {
        side0 = side;
        remembered = true;
      }
    } else if (side != 0 && (planar_side > 0) != (side > 0)) {
      correction = !correction;
    }
  }
  if (!remembered) return parity != correction;
  double area = planar_area(ring, ring[0].lon);
  bool clockwise = area <= 0 || std::fabs(area) < kDegenerateLength;
  return (side0 > 0) != clockwise;
}

bool near_ring_edge(const geometry::Position& point, const geometry::PositionList& ring) {
  size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const geometry::Position& a = ring[i];
    const geometry::Position& b = ring[(i + 1) % n];
    double lower = point_segment_bound(point, a, b).lower();
    if (lower < 1) lower = point_segment_distance(point, a, b);
    if (lower < kTouchingMetres) return true;
  }
  return false;
}

enum class PlanarPlace { Outside, Boundary, Inside };

PlanarPlace planar_place(const geometry::Position& point, const geometry::PositionList& ring) {
  size_t n = ring.size();
  if (n == 0) return PlanarPlace::Outside;
  for (size_t i = 0; i < n; ++i) {
    if (on_planar_segment(point, ring[i], ring[(i + 1) % n])) return PlanarPlace::Boundary;
  }
  if (n < 3) return PlanarPlace::Outside;
  bool inside = false;
  for (size_t i = 0; i < n; ++i) {
    const geometry::Position& a = ring[i];
    const geometry::Position& b = ring[i == 0 ? n - 1 : i - 1];
    if ((point.lat < a.lat) != (point.lat < b.lat) &&
        point.lon < (point.lat - a.lat) * (b.lon - a.lon) / (b.lat - a.lat) + a.lon) {
      inside = !inside;
    }
  }
  return inside ? PlanarPlace::Inside : PlanarPlace::Outside;
}

}  // namespace

bool point_in_ring_spheroidal(const geometry::Position& point, const geometry::PositionList& ring,
                              bool boundary_counts) {
  size_t n = ring.size();
  if (n < 3) return false;
  const double origin = ring[0].lon;
  auto rel = [origin](double lon) { return wrap_longitude(lon - origin); };

  const double rel_point = rel(point.lon);
  bool parity = false;
  double min_rel = rel(ring[0].lon), max_rel = min_rel;
  double min_lat = ring[0].lat, max_lat = min_lat;
  for (size_t i = 0; i < n; ++i) {
    const geometry::Position& a = ring[i];
    const geometry::Position& b = ring[i == 0 ? n - 1 : i - 1];
    if ((point.lat < b.lat) != (point.lat < a.lat) &&
        rel_point < (point.lat - a.lat) * (rel(b.lon) - rel(a.lon)) / (b.lat - a.lat) + rel(a.lon)) {
      parity = !parity;
    }
    min_rel = std::min(min_rel, rel(a.lon));
    max_rel = std::max(max_rel, rel(a.lon));
    min_lat = std::min(min_lat, a.lat);
    max_lat = std::max(max_lat, a.lat);
  }
  double span = std::max(max_rel - min_rel, max_lat - min_lat);
  bool inside = span > kWindingSpan ? inside_by_winding(point, ring) : inside_small_ring(point, ring, parity);
  if (inside || !boundary_counts) return inside;
  return near_ring_edge(point, ring);
}

bool on_planar_segment(const geometry::Position& point, const geometry::Position& p, const geometry::Position& q) {
  double dx = q.lon - p.lon, dy = q.lat - p.lat;
  double length2 = dx * dx + dy * dy;
  if (length2 >= 1e-20) {
    double t = ((point.lon - p.lon) * dx + (point.lat - p.lat) * dy) / length2;
    if (!(t >= -kPlanarTolerance && t <= 1 + kPlanarTolerance)) return false;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(point.lon - (p.lon + t * dx), point.lat - (p.lat + t * dy)) < kPlanarTolerance;
  }
  return std::fabs(point.lon - p.lon) < kPlanarTolerance && std::fabs(point.lat - p.lat) < kPlanarTolerance;
}

bool point_in_ring_closed(const geometry::Position& point, const geometry::PositionList& ring) {
  return planar_place(point, ring) != PlanarPlace::Outside;
}

bool point_in_ring_open(const geometry::Position& point, const geometry::PositionList& ring) {
  return planar_place(point, ring) == PlanarPlace::Inside;
}

}  // namespace dravino::engine::index::spatial

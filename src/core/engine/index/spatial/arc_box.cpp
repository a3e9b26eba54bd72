#include "core/engine/index/spatial/arc_box.h"

#include <cmath>

#include "core/engine/index/spatial/angles.h"
#include "core/engine/index/spatial/ring_tests.h"
#include "core/engine/index/spatial/shape_parts.h"

namespace dravino::engine::index::spatial {
namespace {

// Below this sine of the arc's length the ends are antipodal for all the
// arithmetic can tell, and any great circle through them may be traced.
constexpr double kNearlyAntipodalSine = 1e-6;

// Widens the box's latitudes by the extremes the great circle from p to q
// reaches between them. With the initial azimuth a1 at p and the final one
// a2 at q, the path heads north while cos a > 0, so its northern vertex lies
// inside when cos a1 > 0 > cos a2 (and the southern one when the signs are
// swapped); by Clairaut that vertex is at acos |cos lat1 sin a1|. The
// azimuth terms are written so that short segments lose no precision.
void widen_by_arc(const geometry::Position& p, const geometry::Position& q, geometry::BoundingBox& box) {
  double lat1 = p.lat * kRadiansPerDegree, lat2 = q.lat * kRadiansPerDegree;
  double dlat = (q.lat - p.lat) * kRadiansPerDegree;
  double dlon = (q.lon - p.lon) * kRadiansPerDegree;
  double s1 = std::sin(lat1), c1 = std::cos(lat1), s2 = std::sin(lat2), c2 = std::cos(lat2);
  double half = std::sin(dlon / 2);
  double versine = 2 * half * half;  // 1 - cos dlon
  double east1 = std::sin(dlon) * c2;
  double north1 = std::sin(dlat) + s1 * c2 * versine;  // cos a1, scaled by sin of the arc
  double north2 = std::sin(dlat) - s2 * c1 * versine;  // cos a2, likewise
  double arc_sine = std::hypot(east1, north1);
  double arc_cosine = s1 * s2 + c1 * c2 * std::cos(dlon);

  if (arc_sine < kNearlyAntipodalSine && arc_cosine < 0) {
    box.minlat = -90;
    box.maxlat = 90;
    return;
  }
  bool north_inside = north1 > 0 && north2 < 0;
  bool south_inside = north1 < 0 && north2 > 0;
  if (!north_inside && !south_inside) return;

  double vertex =
      std::atan2(std::hypot(s1, c1 * north1 / arc_sine), std::fabs(c1 * east1) / arc_sine) * kDegreesPerRadian;
  // The azimuth terms err by a few units in the last place of their largest
  // addend, which the sine of the arc magnifies only for nearly antipodal
  // ends; the vertex errs by no more than the azimuth does.
  double addends = std::fabs(std::sin(dlat)) + (std::fabs(s1 * c2) + std::fabs(s2 * c1)) * versine;
  double reach = vertex + 1e-12 + 1e-13 * addends / arc_sine;
  if (north_inside) box.maxlat = std::fmax(box.maxlat, std::fmin(reach, 90.0));
  if (south_inside) box.minlat = std::fmin(box.minlat, std::fmax(-reach, -90.0));
}

}  // namespace

std::optional<geometry::BoundingBox> arc_bounding_box(const geometry::Shape& shape) {
  std::optional<geometry::BoundingBox> box = shape.bounding_box();
  if (!box) return box;
  for (const Segment& s : shape_segments(shape)) widen_by_arc(s.p, s.q, *box);
  for (const geometry::PositionLists* rings : shape_polygons(shape)) {
    if (rings->empty()) continue;
    const geometry::PositionList& outer = rings->front();
    if (box->maxlat < 90 && point_in_ring_spheroidal({0, 90}, outer, true)) box->maxlat = 90;
    if (box->minlat > -90 && point_in_ring_spheroidal({0, -90}, outer, true)) box->minlat = -90;
  }
  return box;
}

}  // namespace dravino::engine::index::spatial

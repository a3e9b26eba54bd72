/*
 * Decides how two shapes relate: intersection and distance on the Earth, containment on the
 * longitude/latitude plane, and overlap of rounded boxes. The Earth tests take shapes apart into
 * vertices, segments and polygons, and go from cheap rejection to exact measurement. shape_dwithin
 * builds on shapes_intersect, while the planar and box predicates share nothing with them, so
 * their answers can differ near an edge.
 */
#include "core/engine/index/spatial/predicates.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/engine/index/spatial/float_box.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/lower_bounds.h"
#include "core/engine/index/spatial/ring_tests.h"
#include "core/engine/index/spatial/shape_distance.h"
#include "core/engine/index/spatial/shape_parts.h"
#include "core/engine/index/spatial/sphere.h"

namespace dravino::engine::index::spatial {
namespace {

// Exact distances are computed only under this lower bound.
constexpr double kMeasureBelowMetres = 1;

// Some vertex lies in a polygon of `shape`: in its first ring (boundary
// counting) and in none of its holes.
bool vertex_in_polygons(const geometry::Shape& shape, const std::vector<geometry::Position>& vertices) {
  for (const geometry::PositionLists* rings : shape_polygons(shape)) {
    if (rings->empty()) continue;
    for (const geometry::Position& v : vertices) {
      if (!point_in_ring_spheroidal(v, rings->front(), true)) continue;
      bool in_hole = std::any_of(rings->begin() + 1, rings->end(), [&](const geometry::PositionList& hole) {
        // The boundary does not count here, so a vertex on a hole's edge still belongs to the
        // polygon.
        return point_in_ring_spheroidal(v, hole, false);
      });
      if (!in_hole) return true;
    }
  }
  return false;
}

// The unit normal of a segment's great circle; none when the ends coincide
// or are antipodal.
bool arc_normal(const Vec3& a, const Vec3& b, Vec3& normal) {
  // For unit vectors the length of the cross product is the sine of the angle between them, which
  // vanishes both at 0 and at 180 degrees; dividing by it there would give a meaningless
  // direction.
  Vec3 n = cross(a, b);
  double len = length(n);
  if (len < kDegenerateLength) return false;
  normal = (1 / len) * n;
  return true;
}

// Expects y on the great circle of a and b, and tells whether it lies between them, ends included.
// With a on the x axis, b on the y axis and the normal along z, the midpoint gives two positive
// products, while its opposite point gives two negative ones.
bool on_arc(const Vec3& y, const Vec3& a, const Vec3& b, const Vec3& normal) {
  return dot(cross(a, y), normal) >= 0 && dot(cross(y, b), normal) >= 0;
}

// The two segments may meet: their boxes, longitudes taken relative to the
// first segment's start and each widened by its own bulge, overlap.
bool segment_boxes_meet(const Segment& s, const Segment& t) {
  // A segment from 179 to -179 becomes 0 to 2, so its box is 2 degrees wide and not 358.
  double origin = s.p.lon;
  auto rel = [origin](double lon) { return wrap_longitude(lon - origin); };
  double sp = rel(s.p.lon), sq = rel(s.q.lon), tp = rel(t.p.lon), tq = rel(t.q.lon);
  double s_west = std::min(sp, sq), s_east = std::max(sp, sq);
  double t_west = std::min(tp, tq), t_east = std::max(tp, tq);
  double s_south = std::min(s.p.lat, s.q.lat), s_north = std::max(s.p.lat, s.q.lat);
  double t_south = std::min(t.p.lat, t.q.lat), t_north = std::max(t.p.lat, t.q.lat);
  // A great-circle arc can leave the box of its two ends: between two points on one northern
  // parallel it runs north of both. Without the widening, a real crossing in that strip would be
  // ruled out before arcs_cross sees it.
  double ms = bulge_degrees(std::max(s_east - s_west, s_north - s_south));
  double mt = bulge_degrees(std::max(t_east - t_west, t_north - t_south));
  return t_south - mt <= s_north + ms && t_west - mt <= s_east + ms && s_west - ms <= t_east + mt &&
         s_south - ms <= t_north + mt;
}

bool arcs_cross(const Segment& s, const Segment& t) {
  Vec3 p1 = unit_vector(s.p), p2 = unit_vector(s.q), q1 = unit_vector(t.p), q2 = unit_vector(t.q);
  Vec3 ns, nt, x;
  // The third call crosses the two normals, which gives the line where the planes of both circles
  // meet. Segments on the same great circle have no such single line and answer false here; their
  // overlaps are left to the distance tests in shapes_intersect.
  if (!arc_normal(p1, p2, ns) || !arc_normal(q1, q2, nt) || !arc_normal(ns, nt, x)) return false;
  // Two great circles meet in two opposite points, and the arcs may share either one.
  for (const Vec3& y : {x, -x}) {
    if (on_arc(y, p1, p2, ns) && on_arc(y, q1, q2, nt)) return true;
  }
  return false;
}

bool vertices_touch(const std::vector<geometry::Position>& va, const std::vector<geometry::Position>& vb) {
  for (const geometry::Position& u : va) {
    for (const geometry::Position& v : vb) {
      double d = point_pair_bound(u, v);
      // The bound never exceeds the true distance, so a pair with a bound of 1 m or more cannot
      // touch and skips the costly geodesic.
      if (d < kMeasureBelowMetres) d = geodesic_distance(u, v);
      if (d < kTouchingMetres) return true;
    }
  }
  return false;
}

bool vertex_touches_segment(const std::vector<geometry::Position>& vertices, const std::vector<Segment>& segments) {
  for (const geometry::Position& v : vertices) {
    for (const Segment& s : segments) {
      // Same scheme as in vertices_touch: the lower end of the bound decides whether the exact
      // distance is worth computing.
      double d = point_segment_bound(v, s.p, s.q).lower();
      if (d < kMeasureBelowMetres) d = point_segment_distance(v, s.p, s.q);
      if (d < kTouchingMetres) return true;
    }
  }
  return false;
}

bool near_planar(const geometry::Position& a, const geometry::Position& b) {
  // Each axis is compared on its own, and as plain numbers: longitudes 180 and -180 are 360 apart
  // here.
  return std::fabs(a.lon - b.lon) < kPlanarTolerance && std::fabs(a.lat - b.lat) < kPlanarTolerance;
}

bool on_planar_line(const geometry::Position& v, const geometry::PositionList& line) {
  // Starting at 1 pairs each position with the one before it; a line of fewer than two positions
  // holds no point.
  for (size_t i = 1; i < line.size(); ++i) {
    if (on_planar_segment(v, line[i - 1], line[i])) return true;
  }
  return false;
}

// v lies in the polygon: closed in the first ring, not strictly inside a
// hole. A polygon without rings holds nothing.
bool in_planar_polygon(const geometry::Position& v, const geometry::PositionLists& rings) {
  if (rings.empty() || !point_in_ring_closed(v, rings.front())) return false;
  // Holes are tested open, so that a hole's edge belongs to the polygon; in_planar_interior tests
  // them closed, which leaves that edge out.
  return std::none_of(rings.begin() + 1, rings.end(),
                      [&](const geometry::PositionList& hole) { return point_in_ring_open(v, hole); });
}

// v lies in the polygon's interior: strictly inside the first ring and in
// no hole, the hole's edges included.
bool in_planar_interior(const geometry::Position& v, const geometry::PositionLists& rings) {
  if (rings.empty() || !point_in_ring_open(v, rings.front())) return false;
  return std::none_of(rings.begin() + 1, rings.end(),
                      [&](const geometry::PositionList& hole) { return point_in_ring_closed(v, hole); });
}

bool in_planar_shape(const geometry::Position& v, const geometry::Shape& shape) {
  return std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, geometry::Point>) {
          return near_planar(v, s.position);
        } else if constexpr (std::is_same_v<T, geometry::MultiPoint>) {
          return std::any_of(s.positions.begin(), s.positions.end(),
                             [&](const geometry::Position& p) { return near_planar(v, p); });
        } else if constexpr (std::is_same_v<T, geometry::LineString>) {
          return on_planar_line(v, s.positions);
        } else if constexpr (std::is_same_v<T, geometry::MultiLineString>) {
          return std::any_of(s.lines.begin(), s.lines.end(),
                             [&](const geometry::PositionList& l) { return on_planar_line(v, l); });
        } else if constexpr (std::is_same_v<T, geometry::Polygon>) {
          return in_planar_polygon(v, s.rings);
        } else {
          // The remaining alternative is the one with a polygons member; lying in one of them is
          // enough.
          return std::any_of(s.polygons.begin(), s.polygons.end(),
                             [&](const geometry::PositionLists& p) { return in_planar_polygon(v, p); });
        }
      },
      static_cast<const geometry::Shape::variant&>(shape));
}

}  // namespace

bool shapes_intersect(const geometry::Shape& a, const geometry::Shape& b) {
  // The touching distance is the margin, so shapes that are apart by less than it are not rejected
  // by their boxes.
  if (dwithin_box_rejects(a, b, kTouchingMetres)) return false;
  const std::vector<geometry::Position> va = shape_vertices(a), vb = shape_vertices(b);
  // Needed for a shape wholly inside a polygon, whose segments cross nothing. Both directions are
  // tried because either shape may be the outer one.
  if (vertex_in_polygons(a, vb) || vertex_in_polygons(b, va)) return true;

  const std::vector<Segment> sa = shape_segments(a), sb = shape_segments(b);
  // Two lines crossing like a plus sign have no vertex near each other, so only this pairwise
  // search finds them. The box test spares most distant pairs the vector work.
  for (const Segment& s : sa) {
    for (const Segment& t : sb) {
      if (segment_boxes_meet(s, t) && arcs_cross(s, t)) return true;
    }
  }
  // Each shape's vertices are held against the other's segments, because a line's end may rest in
  // the middle of the other's edge.
  return vertices_touch(va, vb) || vertex_touches_segment(va, sb) || vertex_touches_segment(vb, sa);
}

bool shape_within_planar(const geometry::Shape& a, const geometry::Shape& b) {
  const std::vector<geometry::Position> va = shape_vertices(a);
  // Without this test a shape with no vertices would pass the loop below and count as within
  // everything.
  if (va.empty()) return false;
  for (const geometry::Position& v : va) {
    if (!in_planar_shape(v, b)) return false;
  }
  std::vector<const geometry::PositionLists*> polygons = shape_polygons(b);
  if (polygons.empty()) return true;
  // A line along the edge of a square passes the closed test at each vertex yet is not within it.
  // For a square from 0 to 10, the line (0,0)-(0,10) answers false, and (0,0)-(5,5) answers true
  // through its second vertex.
  return std::any_of(va.begin(), va.end(), [&](const geometry::Position& v) {
    return std::any_of(polygons.begin(), polygons.end(),
                       [&](const geometry::PositionLists* p) { return in_planar_interior(v, *p); });
  });
}

bool bbox_overlap_float4(const geometry::Shape& a, const geometry::Shape& b) {
  std::optional<geometry::BoundingBox> ba = a.bounding_box(), bb = b.bounding_box();
  if (!ba || !bb) return false;
  // Rounding outward keeps the narrower floats from shrinking a box, so boxes that overlap in
  // double precision still do here.
  FloatBox fa = round_outward(ba->minlon, ba->maxlon, ba->minlat, ba->maxlat);
  FloatBox fb = round_outward(bb->minlon, bb->maxlon, bb->minlat, bb->maxlat);
  return fb.south <= fa.north && fb.west <= fa.east && fa.south <= fb.north && fa.west <= fb.east;
}

bool shape_dwithin(const geometry::Shape& a, const geometry::Shape& b, double metres) {
  if (dwithin_box_rejects(a, b, metres)) return false;
  // Settles overlapping shapes before any distance is measured, such as a point deep inside a
  // polygon and far from its edges.
  if (shapes_intersect(a, b)) return true;
  return shape_distance_within(a, b, metres).within;
}

}  // namespace dravino::engine::index::spatial

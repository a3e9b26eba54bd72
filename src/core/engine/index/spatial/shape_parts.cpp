/*
 * Flattens a shape of any variant into plain lists of vertices, segments or polygons, so that
 * callers need not know the variant. Segments come from two helpers: append_line joins neighbours,
 * and append_ring adds the closing edge if the ring lacks it. Vertices and segments are copies,
 * while shape_polygons hands out pointers into the shape.
 */
#include "core/engine/index/spatial/shape_parts.h"

namespace dravino::engine::index::spatial {
namespace {

void append_line(std::vector<Segment>& out, const geometry::PositionList& line) {
  // Starting at 1 makes empty and single-position lists yield nothing, without computing size() -
  // 1 on an empty list.
  for (size_t i = 1; i < line.size(); ++i) out.push_back({line[i - 1], line[i]});
}

void append_ring(std::vector<Segment>& out, const geometry::PositionList& ring) {
  append_line(out, ring);
  // A, B, C and A, B, C, A both end up with the three segments AB, BC and CA. The size test comes
  // first so that front() and back() are not reached on an empty ring.
  if (ring.size() >= 2 && !geometry::ring_is_closed(ring)) out.push_back({ring.back(), ring.front()});
}

void append_positions(std::vector<geometry::Position>& out, const geometry::PositionLists& lists) {
  for (const geometry::PositionList& list : lists) out.insert(out.end(), list.begin(), list.end());
}

}  // namespace

// A closed ring's repeated position is kept, so it appears twice in the result.
std::vector<geometry::Position> shape_vertices(const geometry::Shape& shape) {
  std::vector<geometry::Position> out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, geometry::Point>) {
          out.push_back(v.position);
        } else if constexpr (std::is_same_v<T, geometry::LineString> || std::is_same_v<T, geometry::MultiPoint>) {
          out = v.positions;
        } else if constexpr (std::is_same_v<T, geometry::Polygon>) {
          append_positions(out, v.rings);
        } else if constexpr (std::is_same_v<T, geometry::MultiLineString>) {
          append_positions(out, v.lines);
        } else {
          // This last branch takes whatever variant is left, so a new one without a polygons
          // member fails to compile here. In shape_segments it would compile and silently yield no
          // segments.
          for (const geometry::PositionLists& polygon : v.polygons) append_positions(out, polygon);
        }
      },
      static_cast<const geometry::Shape::variant&>(shape));
  return out;
}

std::vector<Segment> ring_segments(const geometry::PositionList& ring) {
  std::vector<Segment> out;
  append_ring(out, ring);
  return out;
}

std::vector<Segment> shape_segments(const geometry::Shape& shape) {
  std::vector<Segment> out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, geometry::LineString>) {
          append_line(out, v.positions);
        } else if constexpr (std::is_same_v<T, geometry::MultiLineString>) {
          for (const geometry::PositionList& line : v.lines) append_line(out, line);
        } else if constexpr (std::is_same_v<T, geometry::Polygon>) {
          for (const geometry::PositionList& ring : v.rings) append_ring(out, ring);
        } else if constexpr (std::is_same_v<T, geometry::MultiPolygon>) {
          for (const geometry::PositionLists& polygon : v.polygons) {
            for (const geometry::PositionList& ring : polygon) append_ring(out, ring);
          }
        }
      },
      static_cast<const geometry::Shape::variant&>(shape));
  return out;
}

// The pointers stay valid only while the shape lives and its polygons are not changed or moved; do
// not pass a temporary and keep the result.
std::vector<const geometry::PositionLists*> shape_polygons(const geometry::Shape& shape) {
  std::vector<const geometry::PositionLists*> out;
  if (const geometry::Polygon* p = std::get_if<geometry::Polygon>(&shape)) {
    out.push_back(&p->rings);
  } else if (const geometry::MultiPolygon* m = std::get_if<geometry::MultiPolygon>(&shape)) {
    for (const geometry::PositionLists& polygon : m->polygons) out.push_back(&polygon);
  }
  return out;
}

}  // namespace dravino::engine::index::spatial

#include "core/engine/index/spatial/shape_parts.h"

namespace dravino::engine::index::spatial {
namespace {

void append_line(std::vector<Segment>& out, const PositionList& line) {
  for (size_t i = 1; i < line.size(); ++i) out.push_back({line[i - 1], line[i]});
}

void append_ring(std::vector<Segment>& out, const PositionList& ring) {
  append_line(out, ring);
  if (ring.size() >= 2 && !ring_is_closed(ring)) out.push_back({ring.back(), ring.front()});
}

void append_positions(std::vector<Position>& out, const PositionLists& lists) {
  for (const PositionList& list : lists) out.insert(out.end(), list.begin(), list.end());
}

}  // namespace

std::vector<Position> shape_vertices(const Shape& shape) {
  std::vector<Position> out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          out.push_back(v.position);
        } else if constexpr (std::is_same_v<T, LineString> || std::is_same_v<T, MultiPoint>) {
          out = v.positions;
        } else if constexpr (std::is_same_v<T, Polygon>) {
          append_positions(out, v.rings);
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          append_positions(out, v.lines);
        } else {
          for (const PositionLists& polygon : v.polygons) append_positions(out, polygon);
        }
      },
      static_cast<const Shape::variant&>(shape));
  return out;
}

std::vector<Segment> ring_segments(const PositionList& ring) {
  std::vector<Segment> out;
  append_ring(out, ring);
  return out;
}

std::vector<Segment> shape_segments(const Shape& shape) {
  std::vector<Segment> out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, LineString>) {
          append_line(out, v.positions);
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          for (const PositionList& line : v.lines) append_line(out, line);
        } else if constexpr (std::is_same_v<T, Polygon>) {
          for (const PositionList& ring : v.rings) append_ring(out, ring);
        } else if constexpr (std::is_same_v<T, MultiPolygon>) {
          for (const PositionLists& polygon : v.polygons) {
            for (const PositionList& ring : polygon) append_ring(out, ring);
          }
        }
      },
      static_cast<const Shape::variant&>(shape));
  return out;
}

std::vector<const PositionLists*> shape_polygons(const Shape& shape) {
  std::vector<const PositionLists*> out;
  if (const Polygon* p = std::get_if<Polygon>(&shape)) {
    out.push_back(&p->rings);
  } else if (const MultiPolygon* m = std::get_if<MultiPolygon>(&shape)) {
    for (const PositionLists& polygon : m->polygons) out.push_back(&polygon);
  }
  return out;
}

}  // namespace dravino::engine::index::spatial

/*
 * Works out the bounding box of a shape, names its variant and tells whether a ring is closed. The
 * box comes from one visit that hands whichever list the variant holds to a builder, whose
 * overloads unwrap nested lists down to single positions. The ring test is shared with the text
 * and binary writers, which repeat the first position when it says no.
 */
#include "core/engine/geometry/shape.h"

#include <cmath>

namespace dravino::engine::geometry {
namespace {

class BoxBuilder {
 public:
  void add(const Position& p) {
    // The first position seeds all four bounds, so no position means no box rather than one at
    // zero. After (10, 5) and (-3, 8) the bounds are lon -3 to 10 and lat 5 to 8.
    if (!box_) {
      box_ = BoundingBox{p.lon, p.lon, p.lat, p.lat};
      return;
    }
    // fmin/fmax return the other operand when one is NaN.
    box_->minlon = std::fmin(box_->minlon, p.lon);
    box_->maxlon = std::fmax(box_->maxlon, p.lon);
    box_->minlat = std::fmin(box_->minlat, p.lat);
    box_->maxlat = std::fmax(box_->maxlat, p.lat);
  }
  void add(const PositionList& list) {
    for (const Position& p : list) add(p);
  }
  void add(const PositionLists& lists) {
    for (const PositionList& list : lists) add(list);
  }
  std::optional<BoundingBox> box() const { return box_; }

 private:
  std::optional<BoundingBox> box_;
};

}  // namespace

std::optional<BoundingBox> Shape::bounding_box() const {
  BoxBuilder b;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          b.add(v.position);
        } else if constexpr (std::is_same_v<T, LineString> || std::is_same_v<T, MultiPoint>) {
          b.add(v.positions);
        } else if constexpr (std::is_same_v<T, Polygon>) {
          b.add(v.rings);
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          b.add(v.lines);
        } else {
          for (const PositionLists& polygon : v.polygons) b.add(polygon);
        }
      },
      static_cast<const variant&>(*this));
  return b.box();
}

std::string_view shape_kind_name(ShapeKind kind) {
  switch (kind) {
    case ShapeKind::Point: return "Point";
    case ShapeKind::LineString: return "LineString";
    case ShapeKind::Polygon: return "Polygon";
    case ShapeKind::MultiPoint: return "MultiPoint";
    case ShapeKind::MultiLineString: return "MultiLineString";
    case ShapeKind::MultiPolygon: return "MultiPolygon";
  }
  return {};
}

bool ring_is_closed(const PositionList& ring) {
  // The empty test must come first, since front() and back() need an element.
  return ring.empty() || (ring.front().lon == ring.back().lon && ring.front().lat == ring.back().lat);
}

}  // namespace dravino::engine::geometry

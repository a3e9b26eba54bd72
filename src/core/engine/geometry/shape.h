// Shape: the engine's one geometry value, two-dimensional WGS84 degrees,
// longitude first. Six variants in a fixed tag order; the value itself holds
// no invariant (empty lists, open rings and non-finite coordinates are all
// representable) -- readers apply their own rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace dravino::engine::geometry {

struct Position {
  double lon = 0;
  double lat = 0;
  bool operator==(const Position&) const = default;
};

// A line or a ring.
using PositionList = std::vector<Position>;
// A polygon's rings, or the lines of a MultiLineString.
using PositionLists = std::vector<PositionList>;

struct Point {
  Position position;
  bool operator==(const Point&) const = default;
};
struct LineString {
  PositionList positions;
  bool operator==(const LineString&) const = default;
};
struct Polygon {
  PositionLists rings;
  bool operator==(const Polygon&) const = default;
};
// Members are bare positions, not Point values.
struct MultiPoint {
  PositionList positions;
  bool operator==(const MultiPoint&) const = default;
};
struct MultiLineString {
  PositionLists lines;
  bool operator==(const MultiLineString&) const = default;
};
// Members are lists of rings, not Polygon values.
struct MultiPolygon {
  std::vector<PositionLists> polygons;
  bool operator==(const MultiPolygon&) const = default;
};

// The tag of a Shape; the stored and WKB type numbers are the tag plus one.
enum class ShapeKind : uint8_t { Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon };

// Smallest and largest longitude and latitude, in degrees.
struct BoundingBox {
  double minlon = 0;
  double maxlon = 0;
  double minlat = 0;
  double maxlat = 0;
  bool operator==(const BoundingBox&) const = default;
};

class Shape : public std::variant<Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon> {
 public:
  using variant::variant;

  ShapeKind kind() const { return static_cast<ShapeKind>(index()); }

  // Absent exactly when the shape holds no position. NaN coordinates never
  // displace numbers; longitudes do not wrap at the antimeridian.
  std::optional<BoundingBox> bounding_box() const;
};

// The GeoJSON and mixed-case type name of a variant ("MultiLineString").
std::string_view shape_kind_name(ShapeKind kind);

// A ring needs no closing position when it is empty or its first and last
// positions compare equal (a NaN makes it open; -0 equals +0).
bool ring_is_closed(const PositionList& ring);

}  // namespace dravino::engine::geometry

/*
 * Converts GeoJSON coordinates to a Shape and writes shapes back as GeoJSON text. Reading picks
 * the nesting depth from the ShapeKind, and a Converter descends through the arrays to single
 * positions, stopping at the first mismatch, whose message becomes the error. Writing appends to
 * the caller's string, with nested writers that all end in write_geojson_position, so one
 * `decimals` setting governs every coordinate. Rings and plain lines take different paths: rings
 * are written by write_closed_ring, lines by write_joined.
 */
#include "core/engine/geometry/geojson.h"

#include <fmt/format.h>

#include "core/engine/geometry/coordinate_text.h"
#include "core/engine/geometry/joined_text.h"

namespace dravino::engine::geometry {
namespace {

constexpr std::string_view kPositionExpected = "an array of length 2";
constexpr std::string_view kListExpected = "a sequence";

// What a mismatch found, as a typed JSON conversion words it.
std::string describe(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    // Kept apart from the signed case because a uint64_t above 2^63 - 1 would not fit an int64_t
    // and would be reported as a different number.
    case JsonValue::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case JsonValue::value_t::number_float: return fmt::format("floating point `{}`", json::render_json(v));
    case JsonValue::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case JsonValue::value_t::array: return "sequence";
    case JsonValue::value_t::object: return "map";
    case JsonValue::value_t::string: return fmt::format("string {}", json::render_json(v));
    default: return "null";
  }
}

std::string invalid_type(const JsonValue& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// Fills the caller's lists in place and reports success as a bool. After a false the output may be
// partly filled and must be dropped, and message() holds the reason.
class Converter {
 public:
  // Element types are checked before the length, and only for the first two elements. So [1, "a",
  // 3] is reported for its string, [1] as invalid length 1, and [1, 2, 3] as invalid length 3,
  // without a look at the third element.
  bool position(const JsonValue& v, Position& p) {
    if (!v.is_array()) return fail(invalid_type(v, kPositionExpected));
    size_t n = v.size();
    double* coordinates[2] = {&p.lon, &p.lat};
    for (size_t i = 0; i < n && i < 2; ++i) {
      const JsonValue& c = v[i];
      if (!c.is_number()) return fail(invalid_type(c, "f64"));
      *coordinates[i] = c.get<double>();
    }
    if (n < 2) return fail(fmt::format("invalid length {}, expected {}", n, kPositionExpected));
    if (n > 2) return fail(fmt::format("invalid length {}, expected fewer elements in array", n));
    return true;
  }

  // An array whose elements each convert by `element`.
  template <typename List, typename Element>
  bool list(const JsonValue& v, List& out, Element&& element) {
    // An empty array is accepted and gives an empty list: no minimum length and no ring closure is
    // checked at any depth.
    if (!v.is_array()) return fail(invalid_type(v, kListExpected));
    out.reserve(v.size());
    for (const JsonValue& item : v) {
      // The element is built inside the list and then filled through the reference, so nested
      // lists are not copied.
      if (!element(item, out.emplace_back())) return false;
    }
    return true;
  }

  bool positions(const JsonValue& v, PositionList& out) {
    return list(v, out, [this](const JsonValue& item, Position& p) { return position(item, p); });
  }

  bool position_lists(const JsonValue& v, PositionLists& out) {
    return list(v, out, [this](const JsonValue& item, PositionList& l) { return positions(item, l); });
  }

  std::string& message() { return message_; }

 private:
  // Returns false so that a check can record its message and leave in one statement. Callers pass
  // that false straight up, so nothing overwrites the message of the innermost mismatch.
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  std::string message_;
};

// Writes the positions exactly as listed, for line strings and multipoints; polygon rings go
// through write_geojson_ring instead.
void write_line(std::string& out, int decimals, const PositionList& line) {
  write_joined(out, '[', ']', line, [&](const Position& p) { write_geojson_position(out, decimals, p); });
}

}  // namespace

std::optional<ShapeKind> geojson_shape_kind(std::string_view type) {
  // Relies on the ShapeKind values running from 0 without gaps, with MultiPolygon last; a kind
  // added after it would not be found until this bound moves.
  for (uint8_t k = 0; k <= static_cast<uint8_t>(ShapeKind::MultiPolygon); ++k) {
    if (shape_kind_name(static_cast<ShapeKind>(k)) == type) return static_cast<ShapeKind>(k);
  }
  return std::nullopt;
}

std::expected<Shape, std::string> shape_from_geojson_coordinates(ShapeKind kind, const JsonValue& coordinates) {
  Converter c;
  // `value` is bound by reference and moved only in the body, when the conversion passed as `ok`
  // has already filled it. On failure the message is moved out of the converter, which is not used
  // again.
  auto done = [&](bool ok, auto&& value) -> std::expected<Shape, std::string> {
    if (!ok) return std::unexpected(std::move(c.message()));
    return std::expected<Shape, std::string>(std::in_place, std::move(value));
  };
  switch (kind) {
    case ShapeKind::Point: {
      Point v;
      return done(c.position(coordinates, v.position), v);
    }
    case ShapeKind::LineString: {
      LineString v;
      return done(c.positions(coordinates, v.positions), v);
    }
    case ShapeKind::Polygon: {
      Polygon v;
      return done(c.position_lists(coordinates, v.rings), v);
    }
    case ShapeKind::MultiPoint: {
      MultiPoint v;
      return done(c.positions(coordinates, v.positions), v);
    }
    case ShapeKind::MultiLineString: {
      MultiLineString v;
      return done(c.position_lists(coordinates, v.lines), v);
    }
    // Handled below the switch, so that every path through the function returns a value.
    case ShapeKind::MultiPolygon: break;
  }
  MultiPolygon v;
  // One level deeper than position_lists: the outer array holds polygons, each an array of rings,
  // each an array of positions.
  bool ok = c.list(coordinates, v.polygons,
                   [&](const JsonValue& item, PositionLists& rings) { return c.position_lists(item, rings); });
  return done(ok, v);
}

// Longitude comes first, matching the order in which Converter::position reads. Each coordinate is
// rounded on its own: with 2 decimals, lon 1.005 and lat -0.001 give [1.01,0].
void write_geojson_position(std::string& out, int decimals, const Position& position) {
  out += '[';
  out += coordinate_text(position.lon, decimals);
  out += ',';
  out += coordinate_text(position.lat, decimals);
  out += ']';
}

void write_geojson_ring(std::string& out, int decimals, const PositionList& ring) {
  write_closed_ring(out, '[', ']', ring, [&](const Position& p) { write_geojson_position(out, decimals, p); });
}

void write_geojson_rings(std::string& out, int decimals, const PositionLists& rings) {
  write_joined(out, '[', ']', rings, [&](const PositionList& ring) { write_geojson_ring(out, decimals, ring); });
}

// Appends one complete geometry object after whatever `out` already holds, so a caller can embed
// it in a larger document.
void write_geojson_geometry(std::string& out, int decimals, const Shape& shape) {
  out += R"({"type":")";
  out += shape_kind_name(shape.kind());
  out += R"(","coordinates":)";
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          write_geojson_position(out, decimals, v.position);
        } else if constexpr (std::is_same_v<T, LineString> || std::is_same_v<T, MultiPoint>) {
          write_line(out, decimals, v.positions);
        } else if constexpr (std::is_same_v<T, Polygon>) {
          write_geojson_rings(out, decimals, v.rings);
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          write_joined(out, '[', ']', v.lines, [&](const PositionList& line) { write_line(out, decimals, line); });
        } else {
          // The remaining alternative, MultiPolygon: each polygon becomes one bracketed group of
          // rings inside the outer array.
          write_joined(out, '[', ']', v.polygons,
                       [&](const PositionLists& rings) { write_geojson_rings(out, decimals, rings); });
        }
      },
      static_cast<const Shape::variant&>(shape));
  out += '}';
}

}  // namespace dravino::engine::geometry

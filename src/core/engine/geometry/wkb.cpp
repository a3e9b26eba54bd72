/*
 * Converts shapes to well-known binary and back, and reads the same bytes from hexadecimal text.
 * Writing goes through one visit that drives a small writer holding the output vector and the byte
 * order. Reading walks a cursor owned by the caller: a header gives byte order and type, the type
 * picks the body, and the multi forms go back to the header and the single-shape readers for each
 * member. A failed check stores a message and returns false, which each level passes up at once,
 * so the first fault is what the caller gets.
 */
#include "core/engine/geometry/wkb.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/unicode/unicode.h"

namespace dravino::engine::geometry {
namespace {

constexpr uint32_t kSridFlag = 0x20000000;
constexpr uint32_t kTypeMask = 0x1FFFFFFF;
// A type word above this has one of the top two bits set, which EWKB uses for Z and M.
constexpr uint32_t kLargestPlainType = 0x3FFFFFFF;

enum WkbType : uint32_t { kPoint = 1, kLineString = 2, kPolygon = 3 };

constexpr std::string_view kEnds = "the WKB ends inside a geometry";
constexpr std::string_view kTwoDimensions = "a Z or M coordinate: shapes here are two-dimensional (lon, lat)";

// ISO's Z, M and ZM forms add 1000, 2000 and 3000 to a geometry type code
// (0 to 17); any other word above 999 is simply no type.
bool is_iso_z_m_or_zm(uint32_t type) { return type >= 1000 && type < 4000 && type % 1000 <= 17; }

// Four bytes of count, 16 per position and room for a closing one: an open ring of 3 counts as 16
// * 4 + 4 = 68 bytes.
uint64_t ring_size(const PositionList& ring) { return 16 * (ring.size() + 1) + 4; }

uint64_t polygon_body_size(const PositionLists& rings) {
  uint64_t size = 4;
  for (const PositionList& ring : rings) size += ring_size(ring);
  return size;
}

class Writer {
 public:
  Writer(std::vector<uint8_t>& out, ByteOrder order) : out_(out), order_(order) {}

  void header(uint32_t type, bool ewkb) {
    out_.push_back(static_cast<uint8_t>(order_));
    // The SRID flag and the SRID itself go together: a reader that sees the flag takes the next
    // four bytes as the SRID.
    put_u32(out_, ewkb ? type | kSridFlag : type, order_);
    if (ewkb) put_u32(out_, static_cast<uint32_t>(kWgs84Srid), order_);
  }
  void position(const Position& p) {
    put_f64(out_, p.lon, order_);
    put_f64(out_, p.lat, order_);
  }
  void line(const PositionList& list) {
    put_count(out_, list.size(), order_);
    for (const Position& p : list) position(p);
  }
  void ring(const PositionList& ring) {
    if (ring_is_closed(ring)) return line(ring);
    // The count has to include the repeated position written after the loop, or a reader would
    // take that position for the start of the next ring.
    put_count(out_, ring.size() + 1, order_);
    for (const Position& p : ring) position(p);
    position(ring.front());
  }
  void rings(const PositionLists& rings) {
    put_count(out_, rings.size(), order_);
    for (const PositionList& r : rings) ring(r);
  }
  void count(size_t n) { put_count(out_, n, order_); }

 private:
  std::vector<uint8_t>& out_;
  ByteOrder order_;
};

// One geometry at the cursor, by the checks of the format in byte order; the
// first fault met is the message.
class WkbReader {
 public:
  explicit WkbReader(WkbCursor& cursor) : c_(cursor) {}

  std::optional<SridShape> top() {
    // header() sets both before it returns true, and body() relies on getting a type from 1 to 6.
    ByteOrder order;
    uint32_t type;
    std::optional<int32_t> srid;
    if (!header(order, type, nullptr, &srid)) return std::nullopt;
    std::optional<Shape> shape = body(order, type);
    if (!shape) return std::nullopt;
    return SridShape{std::move(*shape), srid};
  }

  std::string& message() { return message_; }

 private:
  // Needs a cursor position no greater than the byte count, as the subtraction is unsigned. Each
  // read checks the bytes left before it advances, which keeps it so.
  size_t left() const { return c_.bytes.size() - c_.position; }

  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  bool u32(ByteOrder order, uint32_t& v) {
    if (left() < 4) return fail(std::string(kEnds));
    v = load_u32(c_.bytes.data() + c_.position, order);
    c_.position += 4;
    return true;
  }

  // `expected` is set for a member of a multi-geometry.
  bool header(ByteOrder& order, uint32_t& type, const uint32_t* expected, std::optional<int32_t>* srid) {
    if (left() < 1) return fail(std::string(kEnds));
    uint8_t byte = c_.bytes[c_.position++];
    // Each header, a member's included, names its own byte order, which applies from the type word
    // on.
    if (byte > 1) return fail(fmt::format("byte-order byte {} is neither 0 (XDR) nor 1 (NDR)", byte));
    order = static_cast<ByteOrder>(byte);
    if (!u32(order, type)) return false;
    if (type > kLargestPlainType) return fail(std::string(kTwoDimensions));
    if (type & kSridFlag) {
      // This also keeps the null srid pointer passed for members from being written through below.
      if (expected) return fail("a member of a multi-geometry carries an SRID");
      uint32_t value;
      if (!u32(order, value)) return false;
      *srid = static_cast<int32_t>(value);
    }
    type &= kTypeMask;
    // Tested before the member type, so that 1001 inside a multi-geometry is reported as a Z shape
    // and not as a mismatch.
    if (is_iso_z_m_or_zm(type)) {
      return fail(fmt::format("ISO WKB type {} is a Z, M or ZM shape: shapes here are two-dimensional (lon, lat)", type));
    }
    if (expected && type != *expected) {
      return fail(fmt::format("a multi-geometry member has type {} where type {} belongs", type, *expected));
    }
    if (type == 7) {
      return fail("GEOMETRYCOLLECTION: the six shapes here are Point, LineString, Polygon and their Multi forms");
    }
    if (type < 1 || type > 6) return fail(fmt::format("WKB type {} is not one of the six shapes (1..=6)", type));
    return true;
  }

  bool coordinate(ByteOrder order, double& v) {
    if (left() < 8) return fail(std::string(kEnds));
    v = load_f64(c_.bytes.data() + c_.position, order);
    c_.position += 8;
    // With NaN refused here, the closing test of a ring can rely on plain equality.
    if (std::isnan(v)) {
      return fail("a NaN coordinate: PostGIS writes POINT EMPTY that way, and an EMPTY geometry has no form here");
    }
    if (std::isinf(v)) return fail("a coordinate is not finite");
    return true;
  }

  bool position(ByteOrder order, Position& p) { return coordinate(order, p.lon) && coordinate(order, p.lat); }

  // A count is never zero and never more than the bytes after it can hold.
  bool count(ByteOrder order, std::string_view word, size_t smallest, uint32_t& n) {
    if (!u32(order, n)) return false;
    if (n == 0) return fail(fmt::format("an EMPTY {}: an empty geometry has no form here", word));
    // Dividing keeps the test free of a product that might overflow a 32-bit size_t. With 40 bytes
    // left and 16 per position only 2 fit, so a count of 3 stops here before memory is taken for
    // it.
    if (n > left() / smallest) {
      return fail(fmt::format("the {} count {} is larger than the {} bytes left can hold", word, n, left()));
    }
    return true;
  }

  bool positions(ByteOrder order, std::string_view word, PositionList& list) {
    uint32_t n;
    if (!count(order, word, 16, n)) return false;
    list.resize(n);
    for (Position& p : list) {
      if (!position(order, p)) return false;
    }
    return true;
  }

  bool line(ByteOrder order, PositionList& list) {
    if (!positions(order, "line point", list)) return false;
    if (list.size() < 2) return fail("a line needs at least two points");
    return true;
  }

  bool polygon(ByteOrder order, PositionLists& rings) {
    uint32_t n;
    if (!count(order, "ring", 4, n)) return false;
    rings.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      PositionList& ring = rings.emplace_back();
      if (!positions(order, "ring point", ring)) return false;
      if (ring.size() < 4) return fail("a polygon ring needs at least four points");
      // Compared by value, so -0 matches +0; the closing position stays in the list.
      if (!(ring.front() == ring.back())) return fail("a polygon ring does not end where it starts");
    }
    return true;
  }

  // The members of a multi-geometry: complete geometries of one type, each
  // read into `read(order, member)`.
  template <typename List, typename Read>
  bool members(ByteOrder order, std::string_view word, size_t smallest, uint32_t type, List& out, Read&& read) {
    uint32_t n;
    if (!count(order, word, smallest, n)) return false;
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      ByteOrder member_order;
      uint32_t member_type;
      // The member is read in the order its own header gave, which may differ from that of the
      // outer geometry.
      if (!header(member_order, member_type, &type, nullptr)) return false;
      if (!read(member_order, out.emplace_back())) return false;
    }
    return true;
  }

  std::optional<Shape> body(ByteOrder order, uint32_t type) {
    // The value is bound by reference, so the read that yields "ok" has filled it before it is
    // moved, whichever argument is evaluated first.
    auto done = [](bool ok, auto&& value) -> std::optional<Shape> {
      if (!ok) return std::nullopt;
      return std::optional<Shape>(std::in_place, std::move(value));
    };
    auto read_position = [this](ByteOrder o, Position& p) { return position(o, p); };
    auto read_line = [this](ByteOrder o, PositionList& l) { return line(o, l); };
    auto read_polygon = [this](ByteOrder o, PositionLists& r) { return polygon(o, r); };
    switch (type) {
      case 1: {
        Point v;
        return done(position(order, v.position), v);
      }
      case 2: {
        LineString v;
        return done(line(order, v.positions), v);
      }
      case 3: {
        Polygon v;
        return done(polygon(order, v.rings), v);
      }
      case 4: {
        MultiPoint v;
        // A point member takes 1 + 4 + 16 = 21 bytes; the line and polygon members below take at
        // least 1 + 4 + 4 = 9, a header and a count.
        return done(members(order, "multipoint member", 21, kPoint, v.positions, read_position), v);
      }
      case 5: {
        MultiLineString v;
        return done(members(order, "multilinestring member", 9, kLineString, v.lines, read_line), v);
      }
      // Type 6, as header() lets only 1 to 6 through.
      default: {
        MultiPolygon v;
        return done(members(order, "multipolygon member", 9, kPolygon, v.polygons, read_polygon), v);
      }
    }
  }

  // A reference, so progress shows in the caller's cursor; after a failure it stays where reading
  // stopped.
  WkbCursor& c_;
  std::string message_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte shown as the character of that code point.
std::string byte_as_char(uint8_t b) {
  if (b < 0x80) return std::string(1, static_cast<char>(b));
  // Two bytes of UTF-8: 0xE9 becomes C3 A9. This keeps the message valid UTF-8 whatever byte the
  // text held.
  return {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
}

}  // namespace

uint64_t wkb_size(const Shape& shape) {
  return std::visit(
      [](const auto& v) -> uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          return 21;
        } else if constexpr (std::is_same_v<T, LineString>) {
          return 9 + 16 * uint64_t{v.positions.size()};
        } else if constexpr (std::is_same_v<T, Polygon>) {
          return 5 + polygon_body_size(v.rings);
        } else if constexpr (std::is_same_v<T, MultiPoint>) {
          return 9 + 21 * uint64_t{v.positions.size()};
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          uint64_t size = 9;
          // A member line has its own 5-byte header and 4-byte count, so one of two positions
          // takes 41 bytes.
          for (const PositionList& line : v.lines) size += 16 * line.size() + 9;
          return size;
        } else {
          uint64_t size = 9;
          for (const PositionLists& polygon : v.polygons) size += 5 + polygon_body_size(polygon);
          return size;
        }
      },
      static_cast<const Shape::variant&>(shape));
}

void write_wkb(std::vector<uint8_t>& out, ByteOrder order, const Shape& shape, bool ewkb) {
  Writer w(out, order);
  // The variant index starts at 0 and the WKB types at 1, so the order of the alternatives in
  // Shape fixes the numbers written here.
  w.header(static_cast<uint32_t>(shape.index() + 1), ewkb);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          w.position(v.position);
        } else if constexpr (std::is_same_v<T, LineString>) {
          w.line(v.positions);
        } else if constexpr (std::is_same_v<T, Polygon>) {
          w.rings(v.rings);
        } else if constexpr (std::is_same_v<T, MultiPoint>) {
          w.count(v.positions.size());
          for (const Position& p : v.positions) {
            // Member headers are plain even in EWKB: the SRID stands once, in the outer header,
            // and the reader refuses it on a member.
            w.header(kPoint, false);
            w.position(p);
          }
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          w.count(v.lines.size());
          for (const PositionList& line : v.lines) {
            w.header(kLineString, false);
            w.line(line);
          }
        } else {
          w.count(v.polygons.size());
          for (const PositionLists& polygon : v.polygons) {
            w.header(kPolygon, false);
            w.rings(polygon);
          }
        }
      },
      static_cast<const Shape::variant&>(shape));
}

std::expected<SridShape, std::string> read_wkb(WkbCursor& cursor) {
  WkbReader r(cursor);
  std::optional<SridShape> read = r.top();
  if (!read) return std::unexpected(std::move(r.message()));
  return std::move(*read);
}

std::expected<SridShape, std::string> read_hex_wkb(std::string_view text) {
  text = unicode::trim_white_space(text);
  // One prefix with a lower-case x is dropped, and only after trimming, so white space may stand
  // before it.
  if (text.starts_with("\\x")) text.remove_prefix(2);
  if (text.size() % 2 != 0) return std::unexpected("hex text has an odd number of digits");
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    // The high digit is looked at first, so the leftmost bad character is the one reported.
    if (hi < 0 || lo < 0) {
      uint8_t bad = static_cast<uint8_t>(hi < 0 ? text[i] : text[i + 1]);
      return std::unexpected(fmt::format("`{}` is not a hex digit", byte_as_char(bad)));
    }
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  // The cursor only views the vector; the shape read from it holds its own positions, so the
  // vector may end with this function.
  WkbCursor cursor{bytes, 0};
  auto read = read_wkb(cursor);
  // read_wkb() allows bytes after the geometry, so the rule that the whole text is one geometry is
  // enforced here.
  if (read && cursor.position < bytes.size()) {
    return std::unexpected(fmt::format("{} bytes follow the geometry", bytes.size() - cursor.position));
  }
  return read;
}

}  // namespace dravino::engine::geometry

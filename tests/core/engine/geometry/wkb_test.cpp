/*
 * Checks writing and reading of shapes as WKB, including the EWKB form with an SRID and the hex
 * text form. Small helpers write a shape, print bytes as hex and read bytes back, and further
 * builders assemble inputs by hand that the writer would not produce. Fixed cases pin exact bytes
 * and error texts. Random tests then cover the size estimate, round trips in both byte orders, and
 * truncated, damaged or random input.
 */
#include "core/engine/geometry/wkb.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "support/message_shape.h"
#include "support/random_shape.h"

namespace dravino::engine::geometry {
namespace {

using Bytes = std::vector<uint8_t>;

// wkb_size() leaves out the SRID, hence the 4 extra bytes for EWKB. It is an upper bound, so the
// reserve covers the whole output, but the result can be shorter when rings are already closed.
Bytes wkb(const Shape& shape, ByteOrder order = ByteOrder::Little, bool ewkb = false) {
  Bytes out;
  out.reserve(wkb_size(shape) + (ewkb ? 4 : 0));
  write_wkb(out, order, shape, ewkb);
  EXPECT_LE(out.size(), wkb_size(shape) + (ewkb ? 4 : 0));
  return out;
}

std::string hex(const Bytes& bytes) {
  std::string s;
  for (uint8_t b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

// On success the cursor must stand at the end of the input, which shows that the reader consumed
// exactly the bytes of the geometry.
std::expected<SridShape, std::string> read(const Bytes& bytes) {
  WkbCursor cursor{bytes, 0};
  auto r = read_wkb(cursor);
  if (r) {
    EXPECT_EQ(cursor.position, bytes.size());
  }
  return r;
}

// The same triangle without and with its closing position; both must give the same bytes.
const Shape kOpenTriangle = Polygon{{{{0, 0}, {1, 0}, {1, 1}}}};
const Shape kClosedTriangle = Polygon{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}};

TEST(WkbWrite, KnownForms) {
  Shape point = Point{{1, 2}};
  // Byte order 01, type 1 in four bytes, then the doubles 1 and 2: 21 bytes in all.
  EXPECT_EQ(hex(wkb(point)), "0101000000000000000000f03f0000000000000040");
  Bytes ewkb = wkb(point, ByteOrder::Big, true);
  EXPECT_EQ(ewkb.size(), 25u);
  // EWKB sets the flag 0x20000000 in the type word and puts the SRID after it, here 0x10e6, which
  // is 4326. Those four bytes bring the point from 21 to 25.
  EXPECT_EQ(hex(ewkb), "0020000001000010e63ff00000000000004000000000000000");
  EXPECT_EQ(hex(wkb(point, ByteOrder::Little, true)).substr(0, 18), "0101000020e6100000");

  Bytes multipoint = wkb(MultiPoint{{{1, 2}, {3, 4}}});
  // Nine bytes of header and count, then two members of 21 bytes, since each member repeats its
  // own byte order and type.
  EXPECT_EQ(multipoint.size(), 51u);
  EXPECT_EQ(hex(multipoint).substr(0, 28), "0104000000020000000101000000");

  // The open ring gets its first position repeated, filling the size exactly.
  Bytes open = wkb(kOpenTriangle);
  EXPECT_EQ(open.size(), wkb_size(kOpenTriangle));
  EXPECT_EQ(open, wkb(kClosedTriangle));
  // The size always allows for one closing position of 16 bytes per ring. The open triangle uses
  // it and takes 77 bytes; for the closed one the estimate is 93 while 77 are written.
  EXPECT_EQ(wkb_size(kClosedTriangle), open.size() + 16);
}

// The estimate exceeds the output by 16 bytes for each ring that needs no closing position. An
// empty ring counts among these, as it has no first position to repeat.
TEST(WkbWrite, SizeIsExactExceptForClosedRings) {
  testing::RandomShapes shapes(3);
  for (int i = 0; i < 500; ++i) {
    Shape s = shapes.arbitrary();
    uint64_t closed_rings = 0;  // empty rings included
    auto count = [&](const PositionLists& rings) {
      for (const PositionList& r : rings) closed_rings += ring_is_closed(r);
    };
    if (auto* p = std::get_if<Polygon>(&s)) count(p->rings);
    if (auto* m = std::get_if<MultiPolygon>(&s)) {
      for (const PositionLists& rings : m->polygons) count(rings);
    }
    EXPECT_EQ(wkb(s).size() + 16 * closed_rings, wkb_size(s)) << i;
  }
}

TEST(WkbRead, RoundTripsInBothOrders) {
  testing::RandomShapes shapes(5);
  for (int i = 0; i < 500; ++i) {
    Shape s = shapes.readable();
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
      for (bool ewkb : {false, true}) {
        auto r = read(wkb(s, order, ewkb));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->shape, s);
        // Plain WKB has no place for an SRID, so it reads back as absent; the EWKB writer stores
        // 4326.
        EXPECT_EQ(r->srid, ewkb ? std::optional<int32_t>(4326) : std::nullopt);
      }
    }
  }
}

// Hand-built inputs: header words in little-endian order.
Bytes header(uint32_t type, uint8_t order = 1) {
  // The type word is written in the order that the first byte announces. The cast relies on the
  // enum using the WKB values, 0 for big-endian and 1 for little-endian.
  Bytes b = {order};
  put_u32(b, type, static_cast<ByteOrder>(order));
  return b;
}
// Takes the left side by value and appends to it, so the cases below can be written as a chain of
// parts.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes u32(uint32_t v) {
  Bytes b;
  put_u32(b, v, ByteOrder::Little);
  return b;
}
Bytes xy(double x, double y) {
  Bytes b;
  put_f64(b, x, ByteOrder::Little);
  put_f64(b, y, ByteOrder::Little);
  return b;
}

TEST(WkbRead, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each ring breaks a single rule: ring3 is closed but has three points, open4 has four points
  // but does not return to its start.
  Bytes ring3 = u32(3) + xy(0, 0) + xy(1, 0) + xy(0, 0);
  Bytes open4 = u32(4) + xy(0, 0) + xy(1, 0) + xy(1, 1) + xy(0, 1);
  struct Case {
    Bytes bytes;
    std::string message;
  };
  // Counts are checked against the smallest size their elements can have: three line points need
  // 48 bytes where 32 are left, one multipoint member needs 21, and two multipolygon members need
  // 18. The cases with a wrong member type are therefore padded, to 21 bytes for a multipoint
  // member and 9 for a multilinestring member, so that they pass the count check and reach the
  // type check.
  const Case cases[] = {
      {{}, "the WKB ends inside a geometry"},
      {{2}, "byte-order byte 2 is neither 0 (XDR) nor 1 (NDR)"},
      {{1, 1, 0, 0}, "the WKB ends inside a geometry"},
      {header(0x80000001), "a Z or M coordinate: shapes here are two-dimensional (lon, lat)"},
      {header(0x40000001), "a Z or M coordinate: shapes here are two-dimensional (lon, lat)"},
      {header(0x20000001) + Bytes{0xE6, 0x10}, "the WKB ends inside a geometry"},
      {header(1001) + xy(1, 2), "ISO WKB type 1001 is a Z, M or ZM shape: shapes here are two-dimensional (lon, lat)"},
      {header(7) + u32(0), "GEOMETRYCOLLECTION: the six shapes here are Point, LineString, Polygon and their Multi forms"},
      {header(0), "WKB type 0 is not one of the six shapes (1..=6)"},
      {header(8), "WKB type 8 is not one of the six shapes (1..=6)"},
      {header(1) + Bytes(12, 0), "the WKB ends inside a geometry"},
      {header(1) + xy(nan, 2),
       "a NaN coordinate: PostGIS writes POINT EMPTY that way, and an EMPTY geometry has no form here"},
      {header(1) + xy(1, -inf), "a coordinate is not finite"},
      {header(2) + u32(0), "an EMPTY line point: an empty geometry has no form here"},
      {header(2) + u32(1) + xy(1, 2), "a line needs at least two points"},
      {header(2) + u32(3) + xy(1, 2) + xy(3, 4), "the line point count 3 is larger than the 32 bytes left can hold"},
      {header(3) + u32(0), "an EMPTY ring: an empty geometry has no form here"},
      {header(3) + u32(2) + Bytes{0, 0, 0}, "the ring count 2 is larger than the 3 bytes left can hold"},
      {header(3) + u32(1) + ring3, "a polygon ring needs at least four points"},
      {header(3) + u32(1) + open4, "a polygon ring does not end where it starts"},
      {header(4) + u32(1) + Bytes(20, 0), "the multipoint member count 1 is larger than the 20 bytes left can hold"},
      {header(4) + u32(1) + header(2) + u32(0) + Bytes(12, 0), "a multi-geometry member has type 2 where type 1 belongs"},
      {header(4) + u32(1) + header(0x20000001) + u32(4326) + xy(1, 2), "a member of a multi-geometry carries an SRID"},
      {header(5) + u32(1) + header(5, 0) + Bytes(4, 0), "a multi-geometry member has type 5 where type 2 belongs"},
      {header(6) + u32(0), "an EMPTY multipolygon member: an empty geometry has no form here"},
      {header(6) + u32(2) + Bytes(17, 0), "the multipolygon member count 2 is larger than the 17 bytes left can hold"},
      {header(6) + u32(1) + header(3) + u32(1) + u32(0), "an EMPTY ring point: an empty geometry has no form here"},
  };
  for (const Case& c : cases) {
    auto r = read(c.bytes);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

// The outer header is little-endian and so is the first member, while the second is big-endian.
// The reader must take the order from each member and not carry over the outer one.
TEST(WkbRead, MembersMayMixByteOrders) {
  Bytes big_point = header(1, 0);
  put_f64(big_point, 3, ByteOrder::Big);
  put_f64(big_point, 4, ByteOrder::Big);
  auto r = read(header(4) + u32(2) + header(1) + xy(1, 2) + big_point);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->shape, Shape(MultiPoint{{{1, 2}, {3, 4}}}));
  // A Point at (500, 0) is out of range but well-formed.
  EXPECT_TRUE(read(header(1) + xy(500, 0)));
}

// Surrounding whitespace, including the ideographic space U+3000, a leading \x and upper-case
// digits are accepted. Unlike the byte reader, the text form refuses leftover bytes. A byte that
// is no hex digit is shown as the character with that number, so 0xE9 appears as U+00E9. Empty
// text has no bytes and fails in the WKB reader itself.
TEST(HexWkb, TextForms) {
  std::string point = hex(wkb(Point{{1, 2}}));
  struct Case {
    std::string text;
    std::string error;  // empty: reads as POINT(1 2)
  };
  const Case cases[] = {
      {point, ""},
      {" \t\\x" + point + "\u3000\n", ""},
      {"0020000001000010E63FF00000000000004000000000000000", ""},
      {point + "00", "1 bytes follow the geometry"},
      {"010", "hex text has an odd number of digits"},
      {"0g", "`g` is not a hex digit"},
      {"g0", "`g` is not a hex digit"},
      {"0\xE9", "`\u00E9` is not a hex digit"},
      {"\\x", "the WKB ends inside a geometry"},
      {"", "the WKB ends inside a geometry"},
  };
  for (const Case& c : cases) {
    auto r = read_hex_wkb(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->shape, Shape(Point{{1, 2}}));
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The SRID is returned as stored, with no demand for 4326: the bytes 11 0F 00 00 are 0x0F11,
  // which is 3857.
  auto ewkb = read_hex_wkb("0101000020110F0000000000000000F03F0000000000000040");
  ASSERT_TRUE(ewkb);
  EXPECT_EQ(ewkb->srid, 3857);
}

// Every message the reader can give, with its numbers left open.
bool is_wkb_reader_message(const std::string& m) {
  static const std::set<std::string> known = {
      "the WKB ends inside a geometry",
      "byte-order byte # is neither # (XDR) nor # (NDR)",
      "a Z or M coordinate: shapes here are two-dimensional (lon, lat)",
      "a member of a multi-geometry carries an SRID",
      "ISO WKB type # is a Z, M or ZM shape: shapes here are two-dimensional (lon, lat)",
      "a multi-geometry member has type # where type # belongs",
      "GEOMETRYCOLLECTION: the six shapes here are Point, LineString, Polygon and their Multi forms",
      "WKB type # is not one of the six shapes (#..=#)",
      "a NaN coordinate: PostGIS writes POINT EMPTY that way, and an EMPTY geometry has no form here",
      "a coordinate is not finite",
      "an EMPTY line point: an empty geometry has no form here",
      "an EMPTY ring: an empty geometry has no form here",
      "an EMPTY ring point: an empty geometry has no form here",
      "an EMPTY multipoint member: an empty geometry has no form here",
      "an EMPTY multilinestring member: an empty geometry has no form here",
      "an EMPTY multipolygon member: an empty geometry has no form here",
      "the line point count # is larger than the # bytes left can hold",
      "the ring count # is larger than the # bytes left can hold",
      "the ring point count # is larger than the # bytes left can hold",
      "the multipoint member count # is larger than the # bytes left can hold",
      "the multilinestring member count # is larger than the # bytes left can hold",
      "the multipolygon member count # is larger than the # bytes left can hold",
      "a line needs at least two points",
      "a polygon ring needs at least four points",
      "a polygon ring does not end where it starts",
      "# bytes follow the geometry",
  };
  // Numbers in the message are reduced to # before the lookup, so the set needs one entry per
  // wording.
  return known.contains(testing::message_shape(m));
}

// Truncated input must always fail, while damaged or random input may happen to read as a shape.
// When it fails, its message has to be a known one.
TEST(WkbRead, TruncatedAndRandomInputGetsAMessage) {
  testing::RandomShapes shapes(13);
  auto& rng = shapes.rng();
  for (int i = 0; i < 300; ++i) {
    Bytes bytes = wkb(shapes.readable(), rng() % 2 ? ByteOrder::Little : ByteOrder::Big, rng() % 2);
    for (size_t n = 0; n < bytes.size(); ++n) {
      Bytes prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
      auto r = read(prefix);
      ASSERT_FALSE(r);
      // A cut behind a count is often noticed at the count itself, when the bytes left cannot hold
      // that many elements, before the reader reaches the end.
      EXPECT_TRUE(r.error() == "the WKB ends inside a geometry" || r.error().find("count") != std::string::npos)
          << r.error();
    }
    Bytes damaged = bytes;
    for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    // Damage can lower a count and leave bytes over. The hex form reports those as an error, where
    // read() would fail its own cursor check.
    auto r = read_hex_wkb(hex(damaged));
    if (!r) {
      EXPECT_TRUE(is_wkb_reader_message(r.error())) << r.error();
    }
  }
  for (int i = 0; i < 2000; ++i) {
    Bytes noise(rng() % 64);
    // About a quarter of the bytes are kept below 8, which makes valid type numbers and small
    // counts more likely.
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 8 : rng());
    // A valid byte-order byte gets the noise past the first check. The guard is needed because the
    // length may be 0.
    if (!noise.empty()) noise[0] = rng() % 2;
    auto r = read(noise);
    if (!r) {
      EXPECT_TRUE(is_wkb_reader_message(r.error())) << r.error();
    }
  }
}

}  // namespace
}  // namespace dravino::engine::geometry

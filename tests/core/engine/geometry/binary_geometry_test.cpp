/*
 * Checks the compact binary form of shapes, from encoder to decoder and back, and the bounding box
 * computed from a shape. Seeded random shapes cover the round trip and damaged input, while fixed
 * byte strings pin the layout, the refusals and the tolerance for trailing bytes. The decoder
 * answers with an empty optional when it refuses input.
 */
#include "core/engine/geometry/binary_geometry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/engine/geometry/byte_order.h"
#include "support/random_shape.h"

namespace dravino::engine::geometry {
namespace {

using Bytes = std::vector<uint8_t>;

// Comparing encodings keeps the check bitwise: == on doubles takes 0.0 and -0.0 as equal and a NaN
// as different from itself.
TEST(BinaryGeometry, RoundTripsEveryValueBitForBit) {
  testing::RandomShapes shapes(7);
  for (int i = 0; i < 2000; ++i) {
    Shape shape = shapes.arbitrary();
    Bytes bytes = encode_binary_geometry(shape);
    std::optional<Shape> back = decode_binary_geometry(bytes);
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(back->kind(), shape.kind());
    EXPECT_EQ(encode_binary_geometry(*back), bytes) << i;
  }
}

// A tag byte, the ring count, then for each ring its position count and its coordinates: 1 + 4 + 4
// + 32 + 4 = 45 bytes here, the last four being the count of the empty ring.
TEST(BinaryGeometry, LayoutOfAPolygon) {
  Shape shape = Polygon{{{{1, 2}, {3, 4}}, {}}};
  Bytes expected = {3};
  put_u32(expected, 2, ByteOrder::Little);
  put_u32(expected, 2, ByteOrder::Little);
  for (double v : {1.0, 2.0, 3.0, 4.0}) put_f64(expected, v, ByteOrder::Little);
  put_u32(expected, 0, ByteOrder::Little);
  EXPECT_EQ(encode_binary_geometry(shape), expected);
}

// A point is one tag byte and two doubles, 17 bytes, with no count. One byte less is refused,
// while bytes after the shape are ignored.
TEST(BinaryGeometry, PointLengths) {
  Bytes point = encode_binary_geometry(Point{{10, 20}});
  ASSERT_EQ(point.size(), 17u);
  EXPECT_FALSE(decode_binary_geometry(std::span(point).first(16)));
  Bytes longer = point;
  longer.insert(longer.end(), {9, 9, 9});
  for (const Bytes& b : {point, longer}) {
    std::optional<Shape> s = decode_binary_geometry(b);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, Shape(Point{{10, 20}}));
  }
}

TEST(BinaryGeometry, RefusesBadTagsAndCountsBeforeReserving) {
  auto line_with_count = [](uint32_t n) {
    Bytes b = {2};
    put_u32(b, n, ByteOrder::Little);
    return b;
  };
  const Bytes refused[] = {
      {},
      {0, 0, 0, 0, 0},
      {7, 0, 0, 0, 0},
      line_with_count(1),           // passes the bound (5 / 16 + 1), then the position is missing
      line_with_count(2),           // above the bound
      line_with_count(0xFFFFFFFF),  // would reserve 64 GiB if not bounded first
      {3, 0xFF, 0xFF, 0xFF, 0xFF},
      {6, 0xFF, 0xFF, 0xFF, 0x7F},
      {6, 1, 0},
  };
  for (const Bytes& b : refused) EXPECT_FALSE(decode_binary_geometry(b)) << b.size();
  // A count of zero is well-formed and gives an empty line.
  EXPECT_TRUE(decode_binary_geometry(line_with_count(0)));
}

// No proper prefix of an encoding may decode, because the tag and counts at the front fix the
// length that must follow.
TEST(BinaryGeometry, TruncatedAndDamagedInputNeverReadsPastTheEnd) {
  testing::RandomShapes shapes(11);
  auto& rng = shapes.rng();
  for (int i = 0; i < 300; ++i) {
    Bytes bytes = encode_binary_geometry(shapes.arbitrary());
    for (size_t n = 0; n < bytes.size(); ++n) {
      // Exact-size copies let the sanitizer see any read past the end.
      Bytes prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
      EXPECT_FALSE(decode_binary_geometry(prefix)) << i << " " << n;
    }
    Bytes damaged = bytes;
    for (int k = 0; k < 4; ++k) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    // Damage may still leave a valid shape. Whatever was decoded came out of these bytes, so
    // encoding it again cannot take more of them.
    if (auto s = decode_binary_geometry(damaged)) {
      EXPECT_LE(encode_binary_geometry(*s).size(), damaged.size());
    }
  }
}

// The box lists smallest x, largest x, smallest y, largest y. A NaN is skipped by itself, so (NaN,
// 1) still contributes its y of 1. The line from -179 to 179 gets the wide box, with no wrap at
// the antimeridian, and a shape without positions has no box.
TEST(BoundingBox, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Shape shape;
    std::optional<BoundingBox> box;
  };
  const Case cases[] = {
      {Point{{10, 20}}, BoundingBox{10, 10, 20, 20}},
      {LineString{{{nan, 1}, {5, 6}}}, BoundingBox{5, 5, 1, 6}},
      {LineString{{{5, 6}, {nan, nan}, {-1, 8}}}, BoundingBox{-1, 5, 6, 8}},
      {LineString{{{-179, 0}, {179, 1}}}, BoundingBox{-179, 179, 0, 1}},
      {Polygon{{{}, {}}}, std::nullopt},
      {MultiPoint{}, std::nullopt},
      {MultiLineString{{{}, {{3, 4}}, {{1, 9}}}}, BoundingBox{1, 3, 4, 9}},
      {MultiPolygon{{{}, {{}, {{2, 3}, {4, -5}}}}}, BoundingBox{2, 4, -5, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shape.bounding_box(), c.box) << static_cast<int>(c.shape.kind());
}

}  // namespace
}  // namespace dravino::engine::geometry

/*
 * Checks how a shape becomes index entries and how those entries are read back. cover_geometry
 * turns a shape into one entry per grid cell, with the cell in the key and the shape's box in the
 * value, and decode_geometry_posting reverses that for one entry. Tests that look at levels, cells
 * or boxes go through decoded_cover, so they exercise both directions at once. Others compare raw
 * entries, feed the old and new entries of a shape to entry_writes, or hand the decoder damaged
 * bytes.
 */
#include "core/engine/index/spatial/geometry_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/engine/geometry/wkt.h"
#include "support/bytes.h"
#include "support/random_shape.h"

namespace dravino::engine::index::spatial {
namespace {

using testing::kTenMetres;
using testing::shape_of_wkt;

using testing::to_hex;
using Bytes = std::vector<uint8_t>;

// The index number 4 is used both for the cover and for the prefix, and the two must agree because
// decoding refuses a key under another prefix. If the cover fails, the result is an empty list, so
// a caller that reads the first posting should use at(0), which throws instead of reading past the
// end.
std::vector<GeometryPosting> decoded_cover(const geometry::Shape& shape, uint64_t sequence = 1) {
  auto cover = cover_geometry(4, sequence, shape);
  EXPECT_TRUE(cover) << cover.error().display();
  std::vector<GeometryPosting> out;
  for (const IndexEntry& e : cover.value_or(GeometryCover{})) {
    auto d = decode_geometry_posting(geometry_posting_prefix(4), e.key, e.value);
    EXPECT_TRUE(d) << d.error().display();
    if (d) out.push_back(*d);
  }
  return out;
}

TEST(GeometryPosting, Layout) {
  // The cell number 258 is 0x0102 and takes four big-endian bytes, 00 00 01 02, so cells of one
  // level sort by number. The level 8 is the single byte before it, and the sequence 1 ends the
  // key as 81 01.
  EXPECT_EQ(to_hex(geometry_posting_key(5, 8, 258, 1)), "7C 81 05 08 00 00 01 02 81 01");
  EXPECT_EQ(to_hex(geometry_posting_prefix(0)), "7C 81 00");
  // Each side is a little-endian binary32 in the order given: 0.5f is 0x3F000000 and is stored as
  // 00 00 00 3F. The sign of -0.0f survives as the final 80.
  EXPECT_EQ(to_hex(encode_geometry_box({0.5f, -1, 2, -0.0f})), "00 00 00 3F 00 00 80 BF 00 00 00 40 00 00 00 80");
}

// A level 12 cell is 360/4096 by 180/4096 degrees, about 0.088 by 0.044. The two points at 10 and
// 10.1 degrees east fall in columns 2161 and 2162, hence two cells. The line at 13 degrees east
// needs nine cells there, one too many, and drops to level 8, where two are enough.
TEST(GeometryCover, ChoosesTheFinestLevelWithinEightCells) {
  struct Case {
    const char* shape;
    uint8_t level;
    size_t cells;
  } cases[] = {
      {"POINT(13.4 52.5)", 12, 1},
      {"LINESTRING(13.0 52.0,13.1 52.1)", 8, 2},  // 3 by 3 cells at level 12
      {"LINESTRING(-100 0,100 0)", 0, 1},
      {"LINESTRING(-170 0,170 0)", 0, 1},
      {"POLYGON((0 80,120 80,-120 80,0 80))", 0, 1},  // reaches the pole: every longitude
      {"MULTIPOINT(10 10,10.1 10)", 12, 2},
  };
  for (const Case& c : cases) {
    std::vector<GeometryPosting> postings = decoded_cover(shape_of_wkt(c.shape), 9);
    ASSERT_EQ(postings.size(), c.cells) << c.shape;
    for (const GeometryPosting& p : postings) {
      EXPECT_EQ(p.level, c.level) << c.shape;
      EXPECT_EQ(p.sequence, 9u);
      // Level 0 has a single cell for the whole world, so its number can only be 0.
      if (c.level == 0) {
        EXPECT_EQ(p.cell, 0u);
      }
    }
  }
}

TEST(GeometryCover, StoresTheArcBoxRoundedOutward) {
  // The ends are 340 degrees apart in plain longitude, so the shorter arc crosses the antimeridian
  // and leaves the range from -170 to 170. Only a box of all longitudes holds it without wrapping.
  GeometryPosting across = decoded_cover(shape_of_wkt("LINESTRING(-170 10,170 20)")).at(0);
  EXPECT_EQ(across.box.west, -180);
  EXPECT_EQ(across.box.east, 180);

  // A meridian does not bulge: the box is its vertex box rounded outward.
  // Binary32 cannot hold 0.1; its nearest, 0.1f, lies above it.
  static_assert(0.1f > 0.1);
  GeometryPosting tenth = decoded_cover(shape_of_wkt("LINESTRING(0.1 0.1,0.1 0.5)")).at(0);
  // With 0.1f as its west side the box would start east of the line and miss it, so west and south
  // step down to the next float. 0.1f already lies above 0.1 and serves as the east side, and 0.5
  // is exact.
  EXPECT_EQ(tenth.box.west, std::nextafter(0.1f, 0.0f));
  EXPECT_EQ(tenth.box.east, 0.1f);
  EXPECT_EQ(tenth.box.south, std::nextafter(0.1f, 0.0f));
  EXPECT_EQ(tenth.box.north, 0.5f);

  // The arc from (0 60) to (90 60) reaches 67.79 north at longitude 45.
  GeometryPosting bulge = decoded_cover(shape_of_wkt("LINESTRING(0 60,90 60)")).at(0);
  EXPECT_GE(bulge.box.north, 67.7923f);
  EXPECT_EQ(bulge.box.south, 60);
}

TEST(GeometryCover, EntriesAreSortedAndShareOneValue) {
  testing::RandomShapes shapes(71);
  for (int i = 0; i < 300; ++i) {
    auto cover = cover_geometry(2, 3, shapes.geographic());
    ASSERT_TRUE(cover);
    ASSERT_GE(cover->size(), 1u);
    ASSERT_LE(cover->size(), MAX_CELLS);
    for (size_t j = 1; j < cover->size(); ++j) {
      // Strictly rising keys also rule out the same cell being listed twice.
      EXPECT_LT((*cover)[j - 1].key, (*cover)[j].key);
      EXPECT_EQ((*cover)[j - 1].value, (*cover)[j].value);
    }
  }
}

TEST(GeometryCover, RefusesAnEmptyGeometry) {
  // Emptiness is judged by positions, not by parts: the polygon here has two rings, but neither
  // holds a position.
  for (const geometry::Shape& empty :
       {geometry::Shape(geometry::LineString{}), geometry::Shape(geometry::Polygon{{{}, {}}}),
        geometry::Shape(geometry::MultiPolygon{})}) {
    auto cover = cover_geometry(1, 1, empty);
    ASSERT_FALSE(cover);
    EXPECT_EQ(cover.error().kind(), Error::Kind::InvalidInput);
    EXPECT_EQ(cover.error().message(), "indexed geometry must not be empty");
  }
}

TEST(GeometryCover, AnyShapeIsCoveredOrRefusedAsEmpty) {
  // NaN, infinite and out-of-range coordinates included.
  testing::RandomShapes shapes(73);
  for (int i = 0; i < 2000; ++i) {
    geometry::Shape shape = shapes.arbitrary();
    auto cover = cover_geometry(2, 3, shape);
    // A cover exists exactly when the shape has a bounding box, so odd coordinates alone never
    // cause a refusal.
    EXPECT_EQ(bool(cover), shape.bounding_box().has_value());
    if (cover) {
      EXPECT_GE(cover->size(), 1u);
      EXPECT_LE(cover->size(), MAX_CELLS);
    }
  }
}

TEST(GeometryCover, UpkeepRewritesEveryEntryWhenOnlyTheBoxChanged) {
  // Both boxes lie in the same two level-8 cells.
  auto before = *cover_geometry(1, 7, shape_of_wkt("LINESTRING(13.0 52.0,13.1 52.1)"));
  // Only the east end moves, from 13.1 to 13.2. The keys stay the same, but the box is part of
  // each value, so both entries are put again and nothing is deleted.
  auto after = *cover_geometry(1, 7, shape_of_wkt("LINESTRING(13.0 52.0,13.2 52.1)"));
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  ASSERT_EQ(before[0].key, after[0].key);
  std::vector<EntryWrite> writes = entry_writes(before, after);
  EXPECT_EQ(writes, (std::vector<EntryWrite>{{after[0].key, after[0].value}, {after[1].key, after[1].value}}));

  EXPECT_TRUE(entry_writes(before, before).empty());
  // Moving to other cells deletes the old ones and puts the new ones.
  auto moved = *cover_geometry(1, 7, shape_of_wkt("POINT(-40 -40)"));
  writes = entry_writes(before, moved);
  // Two deletions, which carry no value, and one put for the single cell of the point.
  EXPECT_EQ(writes.size(), 3u);
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const EntryWrite& w) { return !w.value; }), 2);
}

TEST(GeometryPosting, RefusesDamage) {
  const Bytes prefix = geometry_posting_prefix(1);
  // Ten bytes: three of prefix, one of level, four of cell and two of sequence. Keeping seven cuts
  // the cell number short, while dropping the last one leaves the sequence's leading 81 without
  // the byte it announces. Each case below damages one part and expects the message for that part.
  const Bytes key = geometry_posting_key(1, 8, 258, 5);
  const Bytes box(16, 0);
  struct Case {
    Bytes key, value;
    std::string_view text;
  } cases[] = {
      {Bytes(key.begin(), key.begin() + 7), box, "spatial geometry posting key"},
      {geometry_posting_key(3, 8, 258, 5), box, "spatial geometry posting key"},
      {geometry_posting_key(1, 7, 258, 5), box, "spatial geometry posting level"},
      {Bytes(key.begin(), key.end() - 1), box, "truncated integer key"},
      {geometry_posting_key(1, 8, 258, 0), box, "spatial geometry posting identity"},
      {[&] {
         Bytes k = key;
         k.push_back(1);
         return k;
       }(),
       box, "spatial geometry posting identity"},
      {key, Bytes(15), "spatial geometry posting value"},
  };
  for (const Case& c : cases) {
    auto d = decode_geometry_posting(prefix, c.key, c.value);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().kind(), Error::Kind::Corrupt);
    EXPECT_EQ(d.error().message(), c.text);
  }
  // A value longer than 16 bytes is accepted: the box is read from the front and the four extra
  // bytes are ignored.
  Bytes longer(20, 0);
  std::copy_n(encode_geometry_box({1, 2, 3, 4}).begin(), 16, longer.begin());
  auto d = decode_geometry_posting(prefix, key, longer);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (GeometryPosting{5, 258, 8, {1, 2, 3, 4}}));

  std::mt19937_64 rng(4);
  for (int i = 0; i < 20000; ++i) {
    Bytes k = prefix, v(rng() % 24);
    // About a third of the bytes are 0x81, the byte that leads the integers in the keys above, so
    // more of the random keys get past the first checks. The result is dropped because the loop
    // only asks that decoding returns.
    for (size_t n = rng() % 16; n > 0; --n) k.push_back(static_cast<uint8_t>(rng() % 3 ? rng() : 0x81));
    (void)decode_geometry_posting(prefix, k, v);
  }
}

}  // namespace
}  // namespace dravino::engine::index::spatial

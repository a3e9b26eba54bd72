/*
 * Pins the stored form of an indexed point and the helpers of a nearest-neighbour search over
 * Hilbert cells. A GeoJSON row yields a position or none; the position becomes a key of index
 * prefix, cell and row sequence, with the exact coordinates as the value. Decoding takes that key
 * and value back and recomputes the cell, so the two halves of an entry have to agree. Entries of
 * an old and a new row are then compared to find the writes that upkeep needs. The last tests
 * cover range arithmetic and the choice of a search radius. Random inputs come from fixed seeds,
 * so a failure repeats.
 */
#include "core/engine/index/spatial/point_index.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "core/kernel/be_bytes.h"
#include "support/bytes.h"

namespace dravino::engine::index::spatial {
namespace {

using testing::to_hex;
using Bytes = std::vector<uint8_t>;

// Builds the expected value by hand: 16 bytes, the longitude's bit pattern and then the
// latitude's, little-endian, whereas the integers in the key are big-endian. Working on bits lets
// NaN and infinity through for the damage cases.
Bytes value_of(double lon, double lat) {
  Bytes v;
  kernel::put_le(v, std::bit_cast<uint64_t>(lon));
  kernel::put_le(v, std::bit_cast<uint64_t>(lat));
  return v;
}

JsonValue json(std::string_view text) { return *json::parse_json(text); }

TEST(PointPosting, Layout) {
  // The key reads as 74, the index number 1 as 81 01, the cell as four fixed bytes 80 00 00 00,
  // and the sequence 5 as 81 05. A variable integer starts with 80 plus its byte count, so longer
  // numbers sort after shorter ones: 256 becomes 82 01 00. Zero still takes one byte, 81 00.
  IndexEntry e = point_posting_for_row(1, 5, {0, 0});
  EXPECT_EQ(to_hex(e.key), "74 81 01 80 00 00 00 81 05");
  EXPECT_EQ(Bytes(e.value.begin(), e.value.end()), value_of(0, 0));
  EXPECT_EQ(to_hex(index_posting_prefix(0)), "74 81 00");
  EXPECT_EQ(to_hex(point_posting_key(256, 0xFFFFFFFF, UINT64_MAX)),
            "74 82 01 00 FF FF FF FF 88 FF FF FF FF FF FF FF FF");

  // One cell for the corner of the world; rows at one place order by sequence.
  IndexEntry corner = point_posting_for_row(1, 9, {180, 90});
  // A cell is 360/65536, about 0.0055 degrees, wide, so 179.9999 falls in the last column, the one
  // that 180 is also put in. The keys then differ only in their sequences, 81 09 before 81 0A.
  IndexEntry near_corner = point_posting_for_row(1, 10, {179.9999, 89.9999});
  Bytes corner_cell;
  kernel::put_be(corner_cell, static_cast<uint32_t>(hilbert_index({65535, 65535}, 16)));
  // With index number 1 the prefix is three bytes long, which puts the cell at bytes 3 to 6.
  EXPECT_EQ(Bytes(corner.key.begin() + 3, corner.key.begin() + 7), corner_cell);
  EXPECT_EQ(Bytes(corner.key.begin(), corner.key.begin() + 7),
            Bytes(near_corner.key.begin(), near_corner.key.begin() + 7));
  EXPECT_LT(corner.key, near_corner.key);
}

TEST(PointPosting, DecodesWhatWasWritten) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90);
  Bytes prefix = index_posting_prefix(77);
  for (int i = 0; i < 200; ++i) {
    geometry::Position p{lon(rng), lat(rng)};
    // The shift varies the sequence's length, so short and long integer encodings are both tried.
    // It binds tighter than the OR, which sets the lowest bit last and keeps the sequence from
    // being 0, a value the decoder refuses.
    uint64_t sequence = rng() >> (rng() % 64) | 1;
    IndexEntry e = point_posting_for_row(77, sequence, p);
    auto d = decode_point_posting(prefix, e.key, e.value);
    ASSERT_TRUE(d) << d.error().display();
    // Exact equality is right here: the value holds the doubles bit for bit, so no rounding is to
    // be allowed for.
    EXPECT_EQ(*d, (PointPosting{sequence, point_hilbert_index(p.lon, p.lat), p.lon, p.lat}));
  }
}

TEST(PointPosting, RefusesDamage) {
  const Bytes prefix = index_posting_prefix(1);
  // Cell 0x80000000 is the one that holds (0, 0), so this key with the origin's value is sound,
  // and a case can damage one part at a time. Dropping one byte leaves the length byte 81 with
  // nothing after it; dropping two removes the sequence altogether.
  const Bytes key = point_posting_key(1, 0x80000000, 5);
  const Bytes origin = value_of(0, 0);
  const uint32_t h = point_hilbert_index(10, 91);
  struct Case {
    Bytes key, value;
    std::string_view text;
  } cases[] = {
      {Bytes(key.begin(), key.end() - 2), origin, "spatial point posting key"},
      {point_posting_key(2, 0x80000000, 5), origin, "spatial point posting key"},
      {Bytes(key.begin(), key.end() - 1), origin, "truncated integer key"},
      {point_posting_key(1, 0x80000000, 0), origin, "spatial point posting identity"},
      {[&] {
         // A whole sequence followed by a spare byte: the decoder has to use up the key to its
         // end.
         Bytes k = key;
         k.push_back(0);
         return k;
       }(),
       origin, "spatial point posting identity"},
      {key, Bytes(15), "spatial point posting length"},
      {key, Bytes(17), "spatial point posting length"},
      {key, value_of(NAN, 0), "longitude must be finite"},
      {key, value_of(-180.5, 0), "longitude is outside [-180, 180]"},
      {key, value_of(0, INFINITY), "latitude must be finite"},
      // The range comes before the Hilbert index, even when that matches.
      {point_posting_key(1, h, 5), value_of(10, 91), "latitude is outside [-90, 90]"},
      {key, value_of(1, 0), "spatial point posting Hilbert mismatch"},
  };
  for (const Case& c : cases) {
    auto d = decode_point_posting(prefix, c.key, c.value);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().kind(), Error::Kind::Corrupt) << c.text;
    EXPECT_EQ(d.error().message(), c.text);
  }
}

TEST(PointPosting, RandomBytesAreRefusedOrDecodeInRange) {
  std::mt19937_64 rng(2);
  const Bytes prefix = index_posting_prefix(1);
  for (int i = 0; i < 20000; ++i) {
    // Half the values get the 16 bytes a posting needs; purely random lengths would mostly stop at
    // the length check.
    Bytes key = prefix, value(rng() % 2 ? 16 : rng() % 20);
    // Up to 13 bytes follow the prefix, just enough for a four-byte cell and the longest sequence,
    // one length byte and eight more.
    for (size_t n = rng() % 14; n > 0; --n) key.push_back(static_cast<uint8_t>(rng()));
    for (uint8_t& b : value) b = static_cast<uint8_t>(rng());
    // Gives a third of the rounds a valid position, with longitudes from -125 to 124.75 in quarter
    // degrees, so that decoding gets as far as comparing cells.
    if (i % 3 == 0) value = value_of(std::ldexp(double(rng() % 1000), -2) - 125, 1);
    auto d = decode_point_posting(prefix, key, value);
    if (d) {
      EXPECT_LE(std::fabs(d->lon), 180);
      EXPECT_EQ(point_hilbert_index(d->lon, d->lat), d->hilbert);
    }
  }
}

// Three outcomes are kept apart: a point, no point and a refusal. A missing member, a null or a
// row that is not an object gives no point without an error, while a member that is present but
// malformed is refused. Longitude is checked first, so [181, 95] reports the longitude.
TEST(IndexedPoint, ReadsTheGeoJsonPoint) {
  struct Case {
    const char* row;
    std::optional<geometry::Position> point;
    std::string_view text;  // the refusal, if any
  } cases[] = {
      {R"({"at": {"type": "Point", "coordinates": [1, 2]}})", geometry::Position{1, 2}, ""},
      {R"({"at": {"coordinates": [-1.5, 2e1], "type": "Point"}})", geometry::Position{-1.5, 20}, ""},
      {R"({"other": 1})", std::nullopt, ""},
      {R"({"at": null})", std::nullopt, ""},
      {R"([1, 2])", std::nullopt, ""},
      {R"({"at": {"type": "Point", "coordinates": [1, 2, 3]}})", {}, "indexed point requires two coordinates"},
      {R"({"at": {"type": "Point", "coordinates": [1, 2], "bbox": [1, 2, 1, 2]}})",
       {},
       "indexed point must be a GeoJSON Point"},
      {R"({"at": {"type": "point", "coordinates": [1, 2]}})", {}, "indexed point must be a GeoJSON Point"},
      {R"({"at": [1, 2]})", {}, "indexed point must be a GeoJSON Point"},
      {R"({"at": {"type": "Point", "coords": [1, 2]}})", {}, "indexed point requires two coordinates"},
      {R"({"at": {"type": "Point", "coordinates": ["1", 2]}})", {}, "indexed point longitude must be numeric"},
      {R"({"at": {"type": "Point", "coordinates": [1, null]}})", {}, "indexed point latitude must be numeric"},
      {R"({"at": {"type": "Point", "coordinates": [181, 95]}})", {}, "longitude is outside [-180, 180]"},
      {R"({"at": {"type": "Point", "coordinates": [1, -90.5]}})", {}, "latitude is outside [-90, 90]"},
  };
  for (const Case& c : cases) {
    auto p = indexed_point_from_geojson(json(c.row), "at");
    if (c.text.empty()) {
      ASSERT_TRUE(p) << c.row;
      // Compares optionals, so a row without a point must give nullopt and not some default
      // position.
      EXPECT_EQ(*p, c.point) << c.row;
    } else {
      ASSERT_FALSE(p) << c.row;
      EXPECT_EQ(p.error().kind(), Error::Kind::InvalidInput);
      EXPECT_EQ(p.error().message(), c.text) << c.row;
    }
  }
}

TEST(PointEntries, UpkeepWritesOnlyTheDifference) {
  // The two numbers stay the same for these rows, so their keys can differ only by cell.
  auto entries = [](const char* row) { return *point_entries_of_row(3, 7, json(row), "at"); };
  auto at = [](double lon, double lat) {
    return fmt::format(R"({{"at": {{"type": "Point", "coordinates": [{}, {}]}}}})", lon, lat);
  };
  const auto here = entries(at(10, 20).c_str()), same = entries(at(10, 20).c_str());
  const auto nudged = entries(at(10.0000001, 20).c_str());  // same cell, other value
  const auto far = entries(at(-10, -20).c_str()), none = entries("{}");
  ASSERT_EQ(here.size(), 1u);
  ASSERT_EQ(here[0].key, nudged[0].key);

  EXPECT_TRUE(entry_writes(here, same).empty());
  // A write with a value stores it under the key, and one with nullopt removes the key. Staying in
  // the cell therefore takes one overwrite, and moving to another takes a removal and a store.
  EXPECT_EQ(entry_writes(here, nudged), (std::vector<EntryWrite>{{nudged[0].key, nudged[0].value}}));
  std::vector<EntryWrite> moved = entry_writes(here, far);
  ASSERT_EQ(moved.size(), 2u);
  // Searches for the write instead of indexing, since the order of the two is not part of the
  // contract.
  EXPECT_TRUE(std::count(moved.begin(), moved.end(), EntryWrite{here[0].key, std::nullopt}));
  EXPECT_TRUE(std::count(moved.begin(), moved.end(), EntryWrite{far[0].key, far[0].value}));
  EXPECT_EQ(entry_writes(none, here), (std::vector<EntryWrite>{{here[0].key, here[0].value}}));
  EXPECT_EQ(entry_writes(here, none), (std::vector<EntryWrite>{{here[0].key, std::nullopt}}));
}

TEST(NearestWalk, RangesNotYetVisited) {
  using R = std::vector<HilbertRange>;
  // Both ends of a range are inclusive: taking 3-4 and 7-20 from 0-9 leaves 0-2 and 5-6.
  EXPECT_EQ(subtract_ranges(R{{0, 9}}, R{{3, 4}, {7, 20}}), (R{{0, 2}, {5, 6}}));
  EXPECT_EQ(subtract_ranges(R{{0, 9}, {12, 14}}, R{}), (R{{0, 9}, {12, 14}}));
  // A range whose low end exceeds its high end is empty and drops out, and unsorted input comes
  // back sorted.
  EXPECT_EQ(subtract_ranges(R{{5, 3}, {0, 2}, {4, 4}}, R{{1, 1}}), (R{{0, 0}, {2, 2}, {4, 4}}));
  EXPECT_EQ(subtract_ranges(R{{0, 100}}, R{{0, 10}, {20, 30}, {90, 100}}), (R{{11, 19}, {31, 89}}));
  EXPECT_EQ(subtract_ranges(R{{10, 20}, {30, 40}}, R{{0, 35}}), (R{{36, 40}}));
  // At the top of the range, stepping to hi + 1 would wrap to 0, so this end needs care.
  EXPECT_EQ(subtract_ranges(R{{0, UINT64_MAX}}, R{{5, UINT64_MAX}}), (R{{0, 4}}));
  // Neighbouring ranges join even without overlapping: 0-2 and 3-5 become 0-5.
  EXPECT_EQ(merge_ranges(R{{0, 2}}, R{{3, 5}, {10, 12}}), (R{{0, 5}, {10, 12}}));
  EXPECT_EQ(merge_ranges(R{{10, 12}}, R{{0, 2}, {11, 30}}), (R{{0, 2}, {10, 30}}));
}

TEST(NearestWalk, RingRadius) {
  using D = std::vector<double>;
  // The radius is the third smallest distance, here 40, so a ring that wide reaches three known
  // candidates. It is raised to at least 1, and with too few candidates, or a count of 0, it is
  // 250.
  EXPECT_EQ(nearest_ring_radius(3, D{40, 10, 0.5}, std::nullopt), 40);
  EXPECT_EQ(nearest_ring_radius(3, D{0.2, 0.3, 0.4}, std::nullopt), 1);
  EXPECT_EQ(nearest_ring_radius(3, D{1, 2}, std::nullopt), 250);
  EXPECT_EQ(nearest_ring_radius(0, D{1, 2}, std::nullopt), 250);
  EXPECT_EQ(nearest_ring_radius(3, D{1, 2}, 100.0), 100);
  // A NaN limit counts as no limit.
  EXPECT_EQ(nearest_ring_radius(3, D{1, 2}, NAN), 250);
  EXPECT_EQ(nearest_ring_radius(2, D{5, NAN, 3, 700}, std::nullopt), 5);  // NaN sorts last
  EXPECT_EQ(nearest_ring_radius(1, D{NAN}, std::nullopt), 1);
  // The limit is applied after the floor: the second smallest distance is 0, the floor lifts it to
  // 1, and the limit cuts it to 0.5.
  EXPECT_EQ(nearest_ring_radius(2, D{-0.0, 0.0, 3}, 0.5), 0.5);
}

}  // namespace
}  // namespace dravino::engine::index::spatial

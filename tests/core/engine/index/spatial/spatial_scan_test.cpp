// Reading the spatial indexes of a real database: a point scan over the
// cover of a radius or a box finds exactly the rows a full scan finds, holds
// no more than one leaf between its steps and none once dropped, and refuses
// damaged postings; the stored cell entries of a geometry index, read
// through the cells and the box of a query, hold every row the exact
// predicate accepts over a full scan, as rows come, change and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "core/engine/catalog/key_space.h"
#include "core/engine/geometry/byte_order.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/geometry_predicate.h"
#include "core/engine/index/spatial/indexed_geometry.h"
#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/index/spatial/point_scan.h"
#include "core/engine/index/spatial/shape_distance.h"
#include "core/engine/index/spatial/shape_parts.h"
#include "core/engine/store/geojson_field.h"
#include "core/engine/store/integer_key.h"
#include "support/catalog_fixture.h"
#include "support/random_shape.h"
#include "support/spatial_index.h"

namespace dravino::engine::index::spatial {
namespace {

using database::Database;
using catalog::IndexDescriptor;
using store::Kind;
using testing::CatalogFixture;
using testing::must;

JsonValue point(const geometry::Position& p) { return {{"type", "Point"}, {"coordinates", {p.lon, p.lat}}}; }

// Places where covers are hard: clusters, both sides of the antimeridian,
// the poles, and repeats of one place.
geometry::Position random_place(testing::RandomShapes& r) {
  // A sixth of the draws go to each of the four special cases and the remaining third, remainders
  // 4 and 5, to the uniform default. Case 3 returns one fixed place, so many rows share a Hilbert
  // index there and their postings differ by sequence alone.
  switch (r.rng()() % 6) {
    case 0: return {r.uniform(13, 13.2), r.uniform(52.4, 52.6)};
    // Both signs name the same meridian but are stored as different longitudes, so a radius near
    // it has to reach both edges of the grid.
    case 1: return {r.rng()() % 2 ? 180.0 : -180.0, r.uniform(-60, 60)};
    case 2: return {r.uniform(-180, 180), r.rng()() % 2 ? r.uniform(89, 90) : -90.0};
    case 3: return {179.9999, 89.9999};
    default: return {r.uniform(-180, 180), r.uniform(-90, 90)};
  }
}

PointFilter random_filter(testing::RandomShapes& r) {
  if (r.rng()() % 2) {
    const geometry::Position centre = random_place(r);
    // The exponent is uniform, so small and large radii are equally likely per decade: 0 gives 1
    // metre and 6.5 gives about 3,162 kilometres.
    return {PointFilter::Radius{std::pow(10, r.uniform(0, 6.5)), centre.lon, centre.lat}};
  }
  double south = r.uniform(-90, 90), north = r.uniform(-90, 90);
  if (south > north) std::swap(south, north);
  // A third of the boxes are at most two degrees tall, clamped at the pole, so thin covers are
  // tried beside tall ones.
  if (r.rng()() % 3 == 0) north = std::min(90.0, south + r.uniform(0, 2));
  // Two thirds of the boxes are at most 30 degrees wide. West 170 plus 25 gives 195, which the
  // next line turns into -165, leaving west greater than east. In the other third east is drawn on
  // its own and may also end up below west.
  double west = r.uniform(-180, 180), east = r.rng()() % 3 ? west + r.uniform(0, 30) : r.uniform(-180, 180);
  if (east > 180) east -= 360;  // across the antimeridian
  return {PointFilter::Bbox{{west, east, south, north}}};
}

// This is the yardstick for both sides of the comparison: it picks the expected rows out of the
// full scan and also filters what the index scan hands out. A cover may therefore yield postings
// outside the filter, but it must not miss one inside.
bool accepts(const PointFilter& filter, const geometry::Position& p) {
  if (const auto* radius = std::get_if<PointFilter::Radius>(&filter.area)) {
    return geodesic_distance({radius->lon, radius->lat}, p) <= radius->metres;
  }
  const LonLatBox& b = std::get<PointFilter::Bbox>(filter.area).box;
  // West greater than east means the box wraps. With west 170 and east -165, longitude 175 passes
  // by the first half of the test and -170 by the second. All four edges count as inside.
  const bool lon = b.west <= b.east ? b.west <= p.lon && p.lon <= b.east : p.lon >= b.west || p.lon <= b.east;
  return lon && b.south <= p.lat && p.lat <= b.north;
}

TEST(PointScan, FindsExactlyTheRowsAFullScanFinds) {
  CatalogFixture fixture;
  Database& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "places", {{{"p", Kind::Point}}}));
  const uint64_t shared = must(testing::add_point_index(db, c, "shared", "p", false));
  const uint64_t own = must(testing::add_point_index(db, c, "own", "p", true));
  testing::RandomShapes r(7);
  // Keys k0 to k299 are written twice, so 300 rows have had an earlier posting replaced; a posting
  // left behind would show up below as a wrong position or an extra entry.
  for (int i = 0; i < 1500; ++i) must(db.put(c, "k" + std::to_string(i % 1200), {{"p", point(random_place(r))}}));
  for (int i = 0; i < 100; ++i) must(db.remove(c, "k" + std::to_string(r.rng()() % 1200)));
  fixture.commit_and_reopen();

  Database& reopened = fixture.db();
  std::map<uint64_t, geometry::Position> rows;
  auto scan = must(reopened.open_collection_scan(c, std::nullopt));
  while (auto row = must(scan.next())) {
    const auto& at = row->document["p"]["coordinates"];
    // Rows are keyed by sequence because that is what a posting carries; the external key does not
    // appear in it.
    rows[row->id.sequence] = {at[0].get<double>(), at[1].get<double>()};
  }
  size_t found = 0;
  for (int q = 0; q < 150; ++q) {
    const PointFilter filter = random_filter(r);
    std::set<uint64_t> expected;
    for (const auto& [sequence, p] : rows) {
      if (accepts(filter, p)) expected.insert(sequence);
    }
    const PointCover cover = must(filter.cover());
    for (const uint64_t index : {shared, own}) {
      // The scan keeps the descriptor and the ranges, while the database is passed anew to each
      // step.
      PointScan walk(must(reopened.index_descriptor(index)), cover.ranges);
      std::set<uint64_t> scanned;
      std::optional<PointPosting> last;
      while (auto posting = must(walk.next(reopened))) {
        ASSERT_TRUE(rows.contains(posting->sequence));
        EXPECT_EQ((geometry::Position{posting->lon, posting->lat}), rows[posting->sequence])
            << "bit for bit as indexed";
        // The bounds of a range are both inclusive. A posting outside all of them would mean that
        // the walk ran past the end of a range or started before it.
        EXPECT_TRUE(std::ranges::any_of(cover.ranges, [&](const HilbertRange& h) {
          return h.lo <= posting->hilbert && posting->hilbert <= h.hi;
        }));
        if (last) {
          // Strictly rising pairs of Hilbert index and sequence prove two things at once: the
          // postings come in key order, and none is handed out twice, even where one range follows
          // another. The set of scanned sequences alone would hide a repeat.
          EXPECT_LT(std::make_pair(last->hilbert, last->sequence), std::make_pair(posting->hilbert, posting->sequence));
        }
        last = posting;
        if (accepts(filter, {posting->lon, posting->lat})) scanned.insert(posting->sequence);
      }
      EXPECT_EQ(scanned, expected) << "query " << q;
    }
    found += expected.size();
  }
  // Guards against a test that passes because its queries match nothing: the 150 queries together
  // must expect more than 1000 rows.
  EXPECT_GT(found, 1000u);
}

TEST(PointScan, HoldsOneLeafBetweenStepsAndNoneOnceDroppedOrDone) {
  CatalogFixture fixture;
  Database& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "places", {{{"p", Kind::Point}}}));
  const uint64_t own = must(testing::add_point_index(db, c, "own", "p", true));
  const uint64_t shared = must(testing::add_point_index(db, c, "shared", "p", false));
  kernel::BufferPool& pool = db.store().pool();
  {
    // This runs before the first put, when the index's own tree has not been given a page yet, so
    // the scan must end at once instead of failing.
    PointScan empty(must(db.index_descriptor(own)), {WHOLE_POINT_GRID});
    EXPECT_EQ(must(empty.next(db)), std::nullopt) << "a tree without a page holds nothing";
  }
  testing::RandomShapes r(3);
  for (int i = 0; i < 3000; ++i) must(db.put(c, "k" + std::to_string(i), {{"p", point(random_place(r))}}));
  for (const uint64_t index : {own, shared}) {
    const IndexDescriptor descriptor = must(db.index_descriptor(index));
    {
      // The two ranges leave out the second quarter of the Hilbert indexes, 0x40000000 to
      // 0x7FFFFFFF, so a walk that gets that far has to seek again between them.
      PointScan walk(descriptor, {{0, 0x3FFFFFFF}, {0x80000000, 0xFFFFFFFF}});
      for (int step = 0; step < 700; ++step) {
        ASSERT_TRUE(must(walk.next(db)));
        EXPECT_EQ(pool.stats().pins_now, 1u);
      }
    }
    // The walk went out of scope after 700 postings, before it had reported its end, so the pin
    // must have been released by its destructor.
    EXPECT_EQ(pool.stats().pins_now, 0u) << "dropped between two steps";
    PointScan walk(descriptor, {WHOLE_POINT_GRID});
    size_t count = 0;
    while (must(walk.next(db))) ++count;
    EXPECT_EQ(count, 3000u);
    // The walk is still in scope here, so this pin was released by reaching the end and not by the
    // destructor.
    EXPECT_EQ(pool.stats().pins_now, 0u) << "done";
  }
}

// Any bytes stored under the index's prefix: the scan hands out a posting
// that is exactly what upkeep would write for it, or refuses it as Corrupt.
TEST(PointScan, RandomPostingBytesAreRefusedOrDecodeToWhatWasWritten) {
  CatalogFixture fixture;
  Database& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "places", {{{"p", Kind::Point}}}));
  const IndexDescriptor index = must(db.index_descriptor(must(testing::add_point_index(db, c, "at", "p", false))));
  const std::vector<uint8_t> prefix = index_posting_prefix(index.id);
  std::mt19937_64 rng(11);
  size_t decoded = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> key = prefix;
    // Three quarters of the values have 16 bytes and the rest 0 to 19, so wrong lengths are tried
    // as well as wrong contents.
    std::vector<uint8_t> value(rng() % 4 ? 16 : rng() % 20);
    for (uint8_t& b : value) b = static_cast<uint8_t>(rng());
    // Coordinates are multiples of a quarter degree, from -180 to 179.75 and from -90 to 89.75. A
    // double holds these exactly, so no rounding enters the comparison.
    const geometry::Position p{std::ldexp(double(rng() % 1440), -2) - 180, std::ldexp(double(rng() % 720), -2) - 90};
    if (rng() % 2) {
      // A well-formed start: the Hilbert index of a real point, maybe its value.
      geometry::put_u32(key, point_hilbert_index(p.lon, p.lat), geometry::ByteOrder::Big);
      const EntryValue exact = point_posting_for_row(index.id, 1, p).value;
      if (rng() % 2) value.assign(exact.begin(), exact.end());
      store::push_integer_key(key, rng() % 3 ? rng() % 300 : rng());
    }
    // A key with a well-formed start gets at most one stray byte, so about half of those stay
    // intact; a bare prefix gets 0 to 13 random bytes.
    for (size_t n = rng() % (key.size() > prefix.size() ? 2 : 14); n > 0; --n) {
      key.push_back(static_cast<uint8_t>(rng()));
    }
    must(store::lift(db.store().put(key, value)));
    Result<std::optional<PointPosting>> posting = PointScan(index, {WHOLE_POINT_GRID}).next(db);
    if (posting && *posting) {
      const PointPosting& got = **posting;
      // Encoding the decoded posting again must give the stored bytes back. This catches a decoder
      // that tolerates a second spelling of the same posting, or a value that does not belong to
      // the Hilbert index in its key.
      const IndexEntry rewritten = point_posting_for_row(index.id, got.sequence, {got.lon, got.lat});
      EXPECT_EQ(rewritten.key, key);
      EXPECT_TRUE(std::ranges::equal(rewritten.value, value));
      ++decoded;
    } else if (!posting) {
      EXPECT_EQ(posting.error().kind(), Error::Kind::Corrupt) << posting.error().display();
      ++refused;
    }
    // Each pass leaves the index empty again, so the scan of the next pass can meet no entry but
    // its own.
    must(store::lift(db.store().remove(key)));
  }
  EXPECT_GT(decoded, 100u);
  EXPECT_GT(refused, 1000u);
}

// The rows' geometry candidates of a query as a geometry filter reads them:
// the stored entries of each level's cell ranges that the filter admits.
std::set<uint64_t> geometry_candidates(Database& db, const IndexDescriptor& index,
                                       const testing::GeometryFilterCover& filter) {
  const std::vector<uint8_t> prefix = geometry_posting_prefix(index.id);
  std::set<uint64_t> out;
  for (const auto& [level, ranges] : filter.levels) {
    for (const HilbertRange& range : ranges) {
      std::vector<uint8_t> from = prefix, to = prefix;
      from.push_back(level);
      to.push_back(level);
      geometry::put_u32(from, static_cast<uint32_t>(range.lo), geometry::ByteOrder::Big);
      if (range.hi < 0xFFFFFFFF) {
        geometry::put_u32(to, static_cast<uint32_t>(range.hi + 1), geometry::ByteOrder::Big);
      } else {
        // One past 0xFFFFFFFF does not fit the four cell bytes and would wrap to 0, giving an
        // upper bound below the lower one. Raising the level byte instead, say from 8 to 9, gives
        // the first key after every cell of the level.
        to.back() += 1;
      }
      for (const auto& e : must(testing::index_entries_between(db, index, from, to))) {
        const GeometryPosting entry = must(decode_geometry_posting(prefix, e.key, e.value));
        // A shape has an entry for each of its cells, so one row can be met several times; the set
        // keeps its sequence once.
        if (testing::filter_admits(filter, entry)) out.insert(entry.sequence);
      }
    }
  }
  return out;
}

TEST(GeometryIndex, StoredEntriesFindEveryRowAScanFinds) {
  CatalogFixture fixture;
  Database& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "shapes", {{{"g", Kind::Geo}}}));
  const uint64_t index = must(testing::add_geometry_index(db, c, "by_g", "g"));
  testing::RandomShapes shapes(20240930);
  auto put_random = [&](int key) {
    geometry::Shape s = shapes.geographic();
    while (s.kind() == geometry::ShapeKind::Point) s = shapes.geographic();
    // The database is fetched at each call because this also runs after a reopen, when db is no
    // longer the reference in use.
    must(fixture.db().put(c, "k" + std::to_string(key), {{"g", store::shape_to_geojson(s)}}));
  };
  for (int key = 0; key < 120; ++key) put_random(key);

  size_t matches = 0;
  for (int round = 0; round < 2; ++round) {
    fixture.commit_and_reopen();
    Database& reopened = fixture.db();
    std::map<uint64_t, geometry::Shape> rows;
    auto scan = must(reopened.open_collection_scan(c, std::nullopt));
    while (auto row = must(scan.next())) rows[row->id.sequence] = *must(indexed_geometry_of_row(row->document, "g"));
    const IndexDescriptor descriptor = must(reopened.index_descriptor(index));
    for (int q = 0; q < 80; ++q) {
      geometry::Shape query;
      // Of 80 queries, 20 lie on an arc of a row, 20 near the poles, ten at each, and 40 are
      // random shapes.
      if (q % 4 == 0) {  // a point on an arc of some row, where vertex boxes fall short
        auto row = rows.begin();
        std::advance(row, shapes.rng()() % rows.size());
        const std::vector<Segment> segments = shape_segments(row->second);
        const Segment& s = segments[shapes.rng()() % segments.size()];
        query = geometry::Point{arc_point(s.p, s.q, shapes.uniform(0, 1))};
      } else if (q % 4 == 1) {  // near a pole, inside the rings around it
        query = geometry::Point{{shapes.uniform(-180, 180), (q % 8 == 1 ? 1 : -1) * shapes.uniform(80, 90)}};
      } else {
        query = shapes.geographic();
      }
      // Every third query uses distance 0; the others range from 1 metre to about 316 kilometres.
      const double metres = q % 3 == 0 ? 0 : std::pow(10, shapes.uniform(0, 5.5));
      const GeometryPredicate predicates[] = {{GeometryPredicate::Intersects{query}},
                                              {GeometryPredicate::DWithin{query, metres}}};
      for (const GeometryPredicate& predicate : predicates) {
        const bool dwithin = std::holds_alternative<GeometryPredicate::DWithin>(predicate.value);
        const std::set<uint64_t> candidates =
            geometry_candidates(reopened, descriptor, testing::geometry_filter_cover(query, dwithin ? metres : 0));
        // Only one direction is required of the predicate: a matching row must be among the
        // candidates, while a candidate that does not match is allowed, since the cells and boxes
        // are coarser than the shape.
        for (const auto& [sequence, shape] : rows) {
          if (!predicate.test(shape)) continue;
          ++matches;
          EXPECT_TRUE(candidates.contains(sequence)) << "round " << round << " query " << q << " row " << sequence;
        }
        for (const uint64_t sequence : candidates) EXPECT_TRUE(rows.contains(sequence)) << "an entry without a row";
      }
    }
    // Replace a third of the rows and remove a tenth for the next round.
    for (int key = 0; key < 120; key += 3) put_random(key);
    // Keys 1, 11 and so on up to 111 go, twelve in all. The second round then checks that their
    // entries, and those of replaced shapes, are gone too.
    for (int key = 1; key < 120; key += 10) must(reopened.remove(c, "k" + std::to_string(key)));
  }
  EXPECT_GT(matches, 200u);
}

}  // namespace
}  // namespace dravino::engine::index::spatial

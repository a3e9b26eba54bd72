// The nearest walk over real point indexes: the item order, the seed and
// its first radius, rings and their growth, the debug lines, pages resumed
// from the last item handed out, the budget; and the geometry walk over a
// great-circle arc that bulges past its vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <random>
#include <sstream>

#include "core/engine/geometry/wkt.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/predicates.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/cursors/nearest_walk.h"
#include "core/engine/query/cursors/prepared_driver.h"
#include "core/engine/query/geometry_filter.h"
#include "core/engine/store/geojson_field.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace dravino::engine::query::cursors {
namespace {

using run::BudgetMeter;
using run::QueryBudget;
using run::ResumePoint;
using store::Kind;
using testing::must;

// Unwraps a QueryResult for tests. A failure becomes a thrown exception carrying the error's
// display text, so the test ends there and the value of a failed result is never read.
template <typename T>
T nearest_must(run::QueryResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

// The parameters run in sort order: distance, collection, sequence. NearestItem itself starts with
// the sequence and ends with the distance, so the values are put back in the struct's order here.
NearestItem item_at(double distance, uint32_t collection, uint64_t sequence) {
  return {sequence, collection, 0, 0, distance};
}

TEST(NearestItemOrder, DistanceThenCollectionThenSequenceWithNaNsLast) {
  const double nan = std::nan(""), inf = INFINITY;
  // Each row gives two items and whether the first sorts before the second. The equal pair must
  // give false, as a strict ordering needs. -0.0 in collection 9 still comes before 0.0 in
  // collection 1, so the two zeros are not a tie that the collection would settle.
  const struct {
    NearestItem a, b;
    bool before;
  } cases[] = {
      {item_at(1, 2, 1), item_at(2, 1, 1), true},
      {item_at(2, 1, 9), item_at(2, 2, 1), true},  // collection before sequence
      {item_at(2, 1, 5), item_at(2, 1, 7), true},
      {item_at(2, 1, 7), item_at(2, 1, 7), false},
      {item_at(-0.0, 9, 9), item_at(0.0, 1, 1), true},
      {item_at(inf, 9, 9), item_at(nan, 1, 1), true},
      {item_at(inf, 9, 9), item_at(-nan, 1, 1), true},  // a NaN's sign does not put it first
      {item_at(-nan, 1, 1), item_at(0.0, 1, 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_item_before(c.a, c.b), c.before) << c.a.distance << " " << c.b.distance;
  }
}

// Moves pos through a hand-filled ready list. No database is opened, so the empty descriptor
// passed to the walk is never used to read an index.
TEST(NearestWalkRules, ResumeAfterPassesWhatWasHandedOut) {
  NearestWalk walk({}, 0, std::nullopt, 0, 0);
  // With nothing in ready there is nothing to pass, and pos stays at the start.
  walk.resume_after(1, 1, 1);
  EXPECT_EQ(walk.pos, 0u);
  walk.ready = {item_at(1, 1, 3), item_at(2, 1, 5), item_at(2, 1, 7), item_at(3, 1, 1)};
  const struct {
    double distance;
    uint64_t sequence;
    uint64_t pos;
  } cases[] = {{2, 5, 2}, {2, 7, 3}, {0.5, 1, 0}, {9, 1, 4}, {2, 6, 2}};
  // pos becomes the index of the first item that sorts after the given one. After (2, sequence 5)
  // that is index 2. Sequence 6 is not in the list, but it falls between 5 and 7 and gives 2 as
  // well. The rows run 2, 3, 0, 4, 2, so pos must also be able to move back.
  for (const auto& c : cases) {
    walk.resume_after(c.distance, 1, c.sequence);
    EXPECT_EQ(walk.pos, c.pos) << c.distance << " " << c.sequence;
  }
  // -0.0 sorts before 0.0, so an item at 0.0 has not been passed yet when the walk resumes after
  // -0.0.
  walk.ready = {item_at(0.0, 1, 1)};
  walk.resume_after(-0.0, 1, 1);
  EXPECT_EQ(walk.pos, 0u);
}

TEST(NearestWalkRules, GrowthFromDensityAndPassRate) {
  // One posting in the last ring of 1000 m: the ceiling 4 x sqrt(want / 12)
  // x r binds, and shows `want`.
  const auto grown = [](uint64_t tested, uint64_t passed) {
    // The walk wants k = 10 items and has no bound, so the growth is limited only by the ceiling.
    NearestWalk walk({}, 10, std::nullopt, 0, 0);
    walk.radius = 1000;
    walk.ring_postings = 1;
    walk.tested = tested;
    walk.passed = passed;
    return walk.grown_radius();
  };
  // The results are compared for exact equality, so this must round to the same double as the
  // walk's own arithmetic.
  const auto ceiling = [](double want) { return std::sqrt(want / 12) * 4 * 1000; };
  // 40 tested and 4 passed means ten tested for each one kept, so 10 x 10 + 2 = 102 are wanted and
  // the radius grows to about 11,660 m.
  EXPECT_EQ(grown(40, 4), ceiling(102));
  // Nothing passed, so the ratio takes its cap: 10 x 64 + 2 = 642.
  EXPECT_EQ(grown(1000, 0), ceiling(642));  // the ratio capped at 64
  // Here 12 are wanted, the square root is exactly 1, and the ceiling is a plain 4 x 1000.
  EXPECT_EQ(grown(9, 0), 4000);             // fewer tested than k: want k + 2
  // An empty ring doubles; a bound stops the growth.
  NearestWalk empty({}, 0, 3000.0, 0, 0);
  empty.radius = 1000;
  EXPECT_EQ(empty.grown_radius(), 2000);
  // Doubling would give 4000, and the bound cuts it to 3000.
  empty.radius = 2000;
  EXPECT_EQ(empty.grown_radius(), 3000);
}

// Holds one collection of points with a spatial index, and a list of what was put in it. paged()
// and by_distance() write their results in the same text form, so a test can compare the walk with
// a plain sort of all the points.
class NearestWalkTest : public ::testing::Test {
 protected:
  database::Database& db() { return fixture.db(); }
  uint64_t put(double lon, double lat) {
    std::ostringstream text;
    // Seventeen significant digits bring a double back unchanged from text. With fewer, the
    // indexed point could differ from the one kept in `stored`, and distances compared to the last
    // bit would no longer agree.
    text.precision(17);
    text << R"({"p": {"type": "Point", "coordinates": [)" << lon << ", " << lat << "]}}";
    return must(table.insert(*dravino::json::parse_json(text.str())));
  }
  NearestWalk walk_from(double lon, double lat, uint64_t wanted, std::optional<double> bound = std::nullopt) {
    return NearestWalk(must(db().index_descriptor(place)), wanted, bound, lon, lat);
  }
  // Pages of `size` items, each opened at the previous page's last item, as
  // (sequence, distance) pairs; the error ends the list.
  std::string paged(NearestWalk& walk, size_t size, BudgetMeter& meter) {
    // Returns the sequences handed out, then "end" or the error text. The loop over pages allows
    // handed to equal stored.size(): with 3 points and pages of 3, a second page must still open
    // to find the end, and an empty store needs one page too.
    std::string text;
    std::optional<ResumePoint> resume;
    // The 4 is the filter number that each step has to report back as proved_filter.
    const PreparedDriver driver{PreparedDriver::Nearest{walk.radius_bound, 4, walk.index, 0, 0}};
    // A walk that hands an item out twice runs past every stored point.
    for (size_t handed = 0; handed <= stored.size();) {
      DriverOpening o;
      o.collection = table.collection();
      o.resume = resume ? &*resume : nullptr;
      // The same walk serves each page while the cursor is opened anew, so what the walk has
      // already read carries over and only the resume point tells the cursor where to go on.
      o.nearest_walk = &walk;
      auto cursor = open_candidate_driver(db(), driver, std::move(o));
      if (!cursor) return text + cursor.error().display();
      for (size_t in_page = 0; in_page < size; ++in_page) {
        auto step = cursor->step(meter);
        // A step has two layers: the outer one fails with an error, and the inner one is empty
        // once the walk has run out.
        if (!step) return text + step.error().display();
        if (!*step) return text + "end";
        const auto& posting = std::get<DriverPosting::Nearest>((*step)->posting->value);
        EXPECT_EQ((*step)->proved_filter, 4u);
        text += std::to_string((*step)->entity.sequence) + " ";
        ++handed;
        const uint64_t bits = std::bit_cast<uint64_t>(posting.distance);
        Bytes payload;
        // The payload is the distance's eight bytes, highest first. 1.0 has the bits
        // 0x3FF0000000000000 and so gives 3F F0 followed by six zero bytes. shift is signed, so it
        // can drop below zero and end the loop.
        for (int shift = 56; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(bits >> shift));
        resume = ResumePoint{2, payload, (*step)->entity};
      }
    }
    return text + "more than were stored";
  }
  // Every point by distance from the centre, then sequence: what the walk
  // must give.
  std::string by_distance(double lon, double lat, double bound = INFINITY) {
    // Sorting pairs compares the distance first and the sequence on a tie. All the points are in
    // one collection, so the collection can be left out of the key.
    std::vector<std::pair<double, uint64_t>> order;
    for (const auto& [sequence, p] : stored) {
      const double d = index::spatial::geodesic_distance({lon, lat}, p);
      // The bound is inclusive, so a bound of 0 still keeps points exactly at the centre.
      if (d <= bound) order.push_back({d, sequence});
    }
    std::ranges::sort(order);
    std::string text;
    for (const auto& [d, sequence] : order) text += std::to_string(sequence) + " ";
    return text + "end";
  }
  // Records the point along with its sequence but does not commit. The tests commit after their
  // last insert and before walking.
  void put_stored(double lon, double lat) { stored.push_back({put(lon, lat), {lon, lat}}); }

  // The order of these members matters: the table is built on the fixture, and the index on the
  // table's collection.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "places", {{"p", Kind::Point}}};
  uint64_t place = must(testing::add_point_index(db(), table.collection(), "p_index", "p", true));
  std::vector<std::pair<uint64_t, geometry::Position>> stored;
};

TEST_F(NearestWalkTest, TheSeedSetsTheFirstRadius) {
  // Five points within 10 m of the centre, all in its order-16 cell.
  const double lon = 10.000001, lat = 20.000001;
  for (int i = 0; i < 5; ++i) put_stored(lon + 1e-6 * i, lat + 2e-6 * i);
  for (const auto& [s, p] : stored) {
    // The seed case depends on the points sharing the centre's cell, so the test stops here if the
    // coordinates are changed and no longer do.
    ASSERT_EQ(index::spatial::point_hilbert_index(p.lon, p.lat), index::spatial::point_hilbert_index(lon, lat));
  }
  put_stored(10.5, 20.5);
  must(db().commit());
  std::vector<double> distances;
  for (const auto& [s, p] : stored) distances.push_back(index::spatial::geodesic_distance({lon, lat}, p));
  std::ranges::sort(distances);
  // The third nearest point is about 0.49 m away, so the floor of 1 m decides the first radius.
  // With no wanted count, or with 7 wanted and only five points in the cell, the radius is 250.
  const struct {
    uint64_t wanted;
    double radius;
  } cases[] = {{3, std::max(distances[2], 1.0)}, {0, 250}, {7, 250}};
  for (const auto& c : cases) {
    NearestWalk walk = walk_from(lon, lat, c.wanted);
    std::optional<run::QueryError> slot;
    BudgetMeter meter(QueryBudget{});
    ASSERT_TRUE(must(walk.next(db(), meter, slot)));
    // One next() is enough to see the first radius, because the first ring already holds an item
    // and no larger one is needed.
    EXPECT_EQ(walk.radius, c.radius) << c.wanted;
    EXPECT_TRUE(walk.started && walk.grown);
  }
}

TEST_F(NearestWalkTest, PagesOfAnySizeFollowTheDistanceOrder) {
  // Clusters, duplicates, the antimeridian and a pole.
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> jitter(-0.01, 0.01);
  for (int i = 0; i < 60; ++i) put_stored(13.4 + jitter(rng), 52.5 + jitter(rng));
  // Four points on the exact centre tie at distance 0, so only the sequence orders them. They are
  // also what the bound of 0.0 must return.
  for (int i = 0; i < 4; ++i) put_stored(13.4, 52.5);
  // These longitudes stay between 179.985 and 179.995. The centre at -179.995 lies just across the
  // antimeridian, so its nearest points have longitudes of the opposite sign.
  for (int i = 0; i < 20; ++i) put_stored(179.99 + jitter(rng) / 2, -16 + jitter(rng));
  // These lie about 1.1 km from the pole at scattered longitudes, so a walk from the pole has to
  // look in all directions.
  for (int i = 0; i < 10; ++i) put_stored(std::uniform_real_distribution<double>(-180, 180)(rng), 89.99);
  for (int i = 0; i < 40; ++i) {
    put_stored(std::uniform_real_distribution<double>(-180, 180)(rng),
               std::uniform_real_distribution<double>(-90, 90)(rng));
  }
  must(db().commit());
  const struct {
    double lon, lat;
    std::optional<double> bound;
  } centres[] = {{13.4, 52.5, std::nullopt}, {-179.995, -16, std::nullopt}, {0, 90, std::nullopt},
                 {13.41, 52.49, 900.0},       {13.4, 52.5, 0.0},             {100, -40, std::nullopt}};
  for (const auto& c : centres) {
    for (const size_t size : {1, 3, 7}) {
      // The wanted count may change the radii but not the result: with 5 wanted, the walk still
      // gives all the points in the same order.
      for (const uint64_t wanted : {0, 5}) {
        NearestWalk walk = walk_from(c.lon, c.lat, wanted, c.bound);
        BudgetMeter meter(QueryBudget{});
        EXPECT_EQ(paged(walk, size, meter), by_distance(c.lon, c.lat, c.bound.value_or(INFINITY)))
            << c.lon << " " << c.lat << " page " << size;
        // No posting is taken twice over the pages.
        EXPECT_LE(walk.examined, stored.size());
        EXPECT_EQ(meter.used().spatial_postings, walk.examined);
      }
    }
  }
}

TEST_F(NearestWalkTest, AnEmptyIndexEndsAfterEighteenRingsInOneStep) {
  const auto run = [&](const char* debug) {
    if (debug) {
      setenv("ZQ_DEBUG_RING", debug, 1);
    } else {
      // Clears a value the test process may have inherited, which would otherwise print lines in
      // the quiet case.
      unsetenv("ZQ_DEBUG_RING");
    }
    NearestWalk walk = walk_from(3, 4, 10);
    BudgetMeter meter(QueryBudget{});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(paged(walk, 5, meter), "end");
    const std::string lines = ::testing::internal::GetCapturedStderr();
    // The environment belongs to the whole process, so the variable is removed again before
    // another test can walk with it set.
    unsetenv("ZQ_DEBUG_RING");
    EXPECT_EQ(meter.used().spatial_postings, 0u);
    // The radius starts at 250 m and doubles with each empty ring. The 18th is 250 x 2^17 =
    // 32,768,000 m, the first to exceed half the Earth's circumference of about 20,000 km.
    EXPECT_EQ(walk.rings, 18u);
    EXPECT_TRUE(walk.done);
    return lines;
  };
  const std::string lines = run("");
  EXPECT_EQ(std::ranges::count(lines, '\n'), 18) << lines;
  EXPECT_TRUE(lines.starts_with("radius=250 outer_len=")) << lines;
  EXPECT_NE(lines.find("\nradius=32768000 outer_len=1 ring_len="), std::string::npos) << lines;
  EXPECT_EQ(run(nullptr), "");
  // The byte 0xFF is not valid UTF-8. Such a value prints nothing, just as when the variable is
  // unset.
  EXPECT_EQ(run("\xff"), "");
}

TEST_F(NearestWalkTest, ABoundIsTheOnlyRingBelowTheFirstRadius) {
  put_stored(5, 5);
  put_stored(5, 5.0005);  // about 55 m north
  // About 1.1 km east, so it is outside both bounds.
  put_stored(5.01, 5);
  must(db().commit());
  for (const double bound : {0.0, 100.0}) {
    NearestWalk walk = walk_from(5, 5, 0, bound);
    BudgetMeter meter(QueryBudget{});
    EXPECT_EQ(paged(walk, 10, meter), bound == 0 ? "1 end" : "1 2 end");
    // Both bounds are below 250, so the bound itself serves as the radius and there is no larger
    // ring to grow to.
    EXPECT_EQ(walk.radius, bound);
    EXPECT_TRUE(walk.done);
  }
}

TEST_F(NearestWalkTest, FailuresOfTheWalk) {
  for (int i = 0; i < 5; ++i) put_stored(1 + i * 1e-3, 1);
  must(db().commit());
  // A budget overrun is the parked BudgetExceeded, not the walk's stand-in.
  {
    NearestWalk walk = walk_from(1, 1, 0);
    QueryBudget budget;
    budget.spatial_postings = 3;
    BudgetMeter meter(budget);
    const std::string text = paged(walk, 10, meter);
    // Searched for rather than matched whole, because paged() puts any sequences already handed
    // out in front of the error.
    EXPECT_TRUE(text.find("BudgetExceeded") != std::string::npos && text.find("SpatialPostings") != std::string::npos)
        << text;
    EXPECT_EQ(text.find("query budget"), std::string::npos) << text;
  }
  {
    NearestWalk walk = walk_from(1, 1, 0);
    // This limit belongs to the walk and is separate from the meter, whose default budget is left
    // in place here.
    walk.max_examined = 2;
    BudgetMeter meter(QueryBudget{});
    EXPECT_NE(paged(walk, 10, meter).find("spatial max_examined exceeded"), std::string::npos);
  }
  {
    NearestWalk walk = walk_from(1, 95, 0);  // no box holds this centre
    BudgetMeter meter(QueryBudget{});
    // An exact match: no sequence comes before the error, so nothing was handed out.
    EXPECT_EQ(paged(walk, 10, meter), "Database(InvalidInput(\"latitude is outside [-90, 90]\"))");
  }
  {
    NearestWalk walk = walk_from(1, 1, 0);
    BudgetMeter meter(QueryBudget{});
    // Three bytes cannot hold the eight of a distance, so opening must fail rather than resume
    // from a cut-off value.
    const ResumePoint torn{2, {1, 2, 3}, {1, {table.collection()}}};
    DriverOpening o;
    o.resume = &torn;
    o.nearest_walk = &walk;
    const PreparedDriver driver{PreparedDriver::Nearest{std::nullopt, std::nullopt, walk.index, 1, 1}};
    EXPECT_EQ(open_candidate_driver(db(), driver, std::move(o)).error().display(),
              "Database(Corrupt(\"resume point payload\"))");
    // An opening that carries no walk is refused with an error when the cursor is opened.
    EXPECT_EQ(open_candidate_driver(db(), driver, {}).error().display(),
              "Database(Corrupt(\"nearest walk missing from prepared query\"))");
  }
}

// The great circle from (0 60) to (90 60) reaches 67.79 N at 45 E, far
// outside its vertices' box: the geometry walk must still offer the shapes
// it crosses there, and with the exact test it finds what a scan finds.
TEST(GeometryCrestWalk, FindsWhatTheArcCrossesAtItsCrest) {
  // The crest follows from tan(60) / cos(45) = 2.449, whose arctangent is 67.79 degrees. The first
  // line spans 67 to 69 and is crossed, while the second starts at 68, just north of the arc.
  testing::CatalogFixture fixture;
  database::Database& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "shapes", {{{"g", Kind::Geo}}}));
  const uint64_t index = must(testing::add_geometry_index(db, c, "by_g", "g"));
  const auto shape = [](const char* wkt) { return geometry::read_wkt(wkt).value().shape; };
  // By sequence: crosses at the crest, lies north of it, lies south of the
  // arc, an end point, a polygon around the crest.
  std::map<uint64_t, geometry::Shape> stored;
  for (const char* wkt : {"LINESTRING(45 67,45 69)", "LINESTRING(45 68,45 69)", "LINESTRING(45 60.5,45 61)",
                          "POINT(90 60)", "POLYGON((40 66,50 66,50 70,40 70,40 66))"}) {
    const auto id = must(db.put(c, wkt, {{"g", store::shape_to_geojson(shape(wkt))}}));
    stored.emplace(id.sequence, shape(wkt));
  }
  must(db.commit());
  const geometry::Shape query = shape("LINESTRING(0 60,90 60)");
  const auto cover =
      nearest_must(prepare_geometry_filter({index::spatial::GeometryPredicate::Intersects{query}}));
  DriverOpening o;
  o.collection = c;
  auto cursor = nearest_must(open_candidate_driver(
      db, {PreparedDriver::Geometry{must(db.index_descriptor(index)), cover, 0, false}}, std::move(o)));
  BudgetMeter meter(QueryBudget{});
  std::set<uint64_t> walked;
  while (auto step = nearest_must(cursor.step(meter))) {
    // The walk only offers candidates and may include shapes that do not intersect, so the exact
    // test runs on each. at() throws if the walk returns a sequence that was never stored.
    if (index::spatial::shapes_intersect(stored.at(step->entity.sequence), query)) {
      walked.insert(step->entity.sequence);
    }
  }
  std::set<uint64_t> scanned;
  for (const auto& [sequence, s] : stored) {
    if (index::spatial::shapes_intersect(s, query)) scanned.insert(sequence);
  }
  EXPECT_EQ(walked, scanned);
  const uint64_t first = stored.begin()->first;
  // Equal sets could both be empty or both be wrong, so three known answers are checked as well.
  // They rely on the shapes having received consecutive sequences in the order of the list.
  EXPECT_TRUE(scanned.contains(first) && !scanned.contains(first + 1) && !scanned.contains(first + 2));
}

}  // namespace
}  // namespace dravino::engine::query::cursors

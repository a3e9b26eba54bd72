// Pages ranked by geodesic distance and by a number on the reaching edge,
// planned and driven end to end over a real store: the Nearest walk's
// early stop and resume, the row and posting routes under other drivers,
// a walk measured from another centre (for the order and the distance
// leaf), skipped and damaged points, and the Edge order's absent values,
// ties and pages.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "core/engine/database/database.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/engine/query/rank/edge_order.h"
#include "core/engine/query/rank/ranked_executor.h"
#include "core/engine/query/rank/score_evaluation.h"
#include "support/catalog_fixture.h"
#include "support/query_pages.h"
#include "support/rank_pages.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace dravino::engine::query::rank {
namespace {

using cursors::PreparedDriver;
using plan::PreparedQuery;
using run::DriverChoice;
using store::Kind;
using testing::RankedPage;

// Longitude comes first, as GeoJSON orders coordinates: distance_point(10, 50) is 10 degrees east
// and 50 north.
JsonValue distance_point(double lon, double lat) {
  return JsonValue{{"type", "Point"}, {"coordinates", {lon, lat}}};
}

// "seq:value" per row, " " between rows and "|" between pages; an absent
// value shows as "-".
std::string distance_edge_text(const std::vector<RankedPage>& pages, bool values = true) {
  std::string text;
  for (const RankedPage& page : pages) {
    // The test is on the text so far, not on the page number, so an empty first page leaves no
    // bar, while an empty later page still shows as one.
    if (!text.empty()) text += "|";
    for (size_t i = 0; i < page.rows.size(); ++i) {
      if (i) text += " ";
      text += std::to_string(page.rows[i].sequence);
      // The plain "{}" format writes the shortest digits that read back as the same double, so 3.0
      // shows as "3" and two values print alike only when they are equal.
      if (values) text += ":" + (page.rows[i].value ? fmt::format("{}", *page.rows[i].value) : std::string("-"));
    }
  }
  return text;
}

// Holds a table of places with a point index beside a plain list of the same points, so that
// ranked pages can be compared with an order worked out without the index. Tests insert, commit,
// then plan and drive.
class DistanceOrderTest : public ::testing::Test {
 protected:
  // The index is created by the initialiser of place; the body only marks it ready, before a test
  // inserts its first row.
  DistanceOrderTest() { table.set_ready(place); }

  database::Database& db() { return fixture.db(); }

  // Does not add to stored, so a row put here directly, such as one with a null point, stays out
  // of expected_from.
  uint64_t put(JsonValue doc) { return testing::must(table.insert(std::move(doc))); }
  uint64_t put_point(double lon, double lat) {
    const uint64_t sequence = put(JsonValue{{"p", distance_point(lon, lat)}});
    // Keeps the coordinates under the sequence the table gave, which is what breaks ties in
    // expected_from.
    stored.push_back({sequence, {lon, lat}});
    return sequence;
  }

  // With the default choice the planner picks the driver itself; a test passes a choice to force
  // another route to the same order.
  PreparedQuery plan(double lon, double lat, std::vector<QueryFilter> filters = {}, DriverChoice choice = {}) {
    TypedQuery q{table.collection(), std::move(filters), {QueryOrder::Distance{place, lon, lat}}, std::nullopt,
                 std::nullopt, choice};
    return testing::must_query(plan::plan_query(db(), q));
  }

  // What every route must give: the stored points by (distance, sequence).
  std::vector<testing::RankedRow> expected_from(double lon, double lat, double bound = INFINITY) {
    std::vector<std::pair<double, uint64_t>> order;
    for (const auto& [sequence, p] : stored) {
      const double d = index::spatial::geodesic_distance({lon, lat}, p);
      if (d <= bound) order.push_back({d, sequence});
    }
    // Pairs compare by distance first and sequence second, so equal distances fall in ascending
    // sequence with no comparator of their own.
    std::ranges::sort(order);
    std::vector<testing::RankedRow> rows;
    for (const auto& [d, sequence] : order) rows.push_back({sequence, d});
    return rows;
  }

  // Declaration order matters here: table is built on fixture, and the initialiser of place uses
  // both through db() and table.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "places", {{"p", Kind::Point}}};
  uint64_t place = testing::must(testing::add_point_index(db(), table.collection(), "p_index", "p", true));
  std::vector<std::pair<uint64_t, geometry::Position>> stored;
};

// Drops the page boundaries so one expected list serves all page sizes; tests that care where
// pages split check that apart.
std::vector<testing::RankedRow> distance_rows_of(const std::vector<RankedPage>& pages) {
  std::vector<testing::RankedRow> rows;
  for (const RankedPage& page : pages) rows.insert(rows.end(), page.rows.begin(), page.rows.end());
  return rows;
}

// Values are compared exactly, with no tolerance: a route must arrive at the very double that
// expected_from computed.
void expect_same_rows(const std::vector<testing::RankedRow>& ours, const std::vector<testing::RankedRow>& expected,
                      const std::string& label) {
  // A size mismatch returns from this helper before the loop can index past the shorter list; the
  // calling test itself carries on.
  ASSERT_EQ(ours.size(), expected.size()) << label;
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].sequence, expected[i].sequence) << label << " row " << i;
    EXPECT_EQ(ours[i].value, expected[i].value) << label << " row " << i;
  }
}

TEST_F(DistanceOrderTest, EveryDriverGivesTheSamePagesAndTheNearestWalkStopsEarly) {
  // Two exact duplicates tie by sequence; one point is the centre itself.
  const double lon = 2.35, lat = 48.85;
  // Sines and cosines scatter the points without a random source, at most 0.07 degrees of
  // longitude and 0.05 of latitude from the centre. For i = 0 the offset is 0 and +0.01.
  for (int i = 0; i < 40; ++i) {
    put_point(lon + 0.01 * std::sin(i * 1.7) * (1 + i % 7), lat + 0.01 * std::cos(i * 0.9) * (1 + i % 5));
  }
  put_point(2.36, 48.86);
  put_point(2.36, 48.86);
  // Inserted after the others yet expected first, so distance has to outrank insertion order.
  const uint64_t centre = put_point(lon, lat);
  testing::must(db().commit());
  const auto expected = expected_from(lon, lat);
  ASSERT_EQ(expected.front().sequence, centre);
  EXPECT_EQ(expected.front().value, 0.0);

  // The box spans the whole globe, so the filter can drive the query without removing a row, and
  // the same expected list holds for this route.
  const index::spatial::PointFilter world{index::spatial::PointFilter::Bbox{{-180, 180, -90, 90}}};
  const struct {
    const char* label;
    std::vector<QueryFilter> filters;
    DriverChoice choice;
    run::CandidateDriver::Kind driver;
  } routes[] = {
      {"nearest", {}, {}, run::CandidateDriver::Kind::Nearest},
      {"entities", {}, {DriverChoice::Kind::Entities}, run::CandidateDriver::Kind::Entities},
      {"spatial", {{QueryFilter::Point{place, world}}}, {DriverChoice::Kind::Filter, 0}, run::CandidateDriver::Kind::Spatial},
  };
  for (const auto& route : routes) {
    for (const uint64_t size : {1, 2, 5, 100}) {
      PreparedQuery q = plan(lon, lat, route.filters, route.choice);
      // Checked before the rows: the routes give equal pages, so a plan that fell back to another
      // driver would otherwise pass unnoticed.
      ASSERT_EQ(q.driver.summary().kind, route.driver) << route.label;
      auto pages = testing::drive_valued_pages(q, size);
      ASSERT_TRUE(pages) << pages.error();
      const std::string label = fmt::format("{} by {}", route.label, size);
      expect_same_rows(distance_rows_of(*pages), expected, label);
      // Pages before the last must be full: at size 5 the 43 rows make eight full pages and three
      // rows over. Writing i + 1 < size() avoids the wrap of size() - 1 on an empty list.
      for (size_t i = 0; i + 1 < pages->size(); ++i) EXPECT_EQ((*pages)[i].rows.size(), size) << label;
      // Only a walk of another index reads rows for the order.
      if (route.driver != run::CandidateDriver::Kind::Entities) {
        EXPECT_EQ((*pages)[0].work.row_decodes, 0u) << label;
      }
    }
  }
  // The walk keys want = rows + 1 candidates, not the index.
  PreparedQuery q = plan(lon, lat);
  auto first = testing::must_query(plan::drive_query_page(2, q, run::QueryBudget{}, nullptr));
  EXPECT_EQ(first.rows.size(), 2u);
  // Two rows and one further candidate make three, out of 43 stored points.
  EXPECT_EQ(first.work.candidates, 3u);
}

TEST_F(DistanceOrderTest, ARadiusOnTheSameCentreEndsTheWalk) {
  const double lon = -73.98, lat = 40.75;
  // Neighbours lie about 169 m apart at this latitude, so i = 0 to 5 fall inside a radius of 1000
  // and i = 6, at about 1013, falls outside.
  for (int i = 0; i < 30; ++i) put_point(lon + 0.002 * i, lat);
  testing::must(db().commit());
  const double radius = 1000;
  const auto expected = expected_from(lon, lat, radius);
  // Makes sure the radius really cuts the 30 points; if all were inside, the checks below could
  // not tell a bounded walk from an unbounded one.
  ASSERT_LT(expected.size(), 10u);
  PreparedQuery q = plan(lon, lat, {{QueryFilter::Point{place, {index::spatial::PointFilter::Radius{radius, lon, lat}}}}});
  const auto* nearest = std::get_if<PreparedDriver::Nearest>(&q.driver.value);
  // The filter shares the order's centre, so the plan carries its radius in the Nearest driver
  // itself. The null test must come first, since get_if gives null for another driver.
  ASSERT_TRUE(nearest && nearest->radius == radius);
  // Pages of four make the walk resume once while still bound by the radius.
  auto pages = testing::drive_valued_pages(q, 4);
  ASSERT_TRUE(pages) << pages.error();
  expect_same_rows(distance_rows_of(*pages), expected, "radius");
  // In one page, nothing beyond the radius reaches the executor.
  PreparedQuery whole = plan(lon, lat, {{QueryFilter::Point{place, {index::spatial::PointFilter::Radius{radius, lon, lat}}}}});
  // A page of 100 exceeds the 30 stored points, so only the radius can be what ends the walk.
  auto one = testing::drive_valued_pages(whole, 100);
  ASSERT_TRUE(one && one->size() == 1);
  EXPECT_EQ(one->front().work.candidates, expected.size());
}

// Builds the request by hand instead of planning it, to pair a walk from one centre with an order
// from another. The points run in a line from (10, 50) to (11.1, 49.45), so the right order is the
// reverse of the walk's, and passing the walk's distances through would fail.
TEST_F(DistanceOrderTest, AWalkFromAnotherCentreLendsItsPointsNotItsDistances) {
  for (int i = 0; i < 12; ++i) put_point(10 + 0.1 * i, 50 - 0.05 * i);
  testing::must(db().commit());
  const auto index = testing::must(db().index_descriptor(place));
  // The walk goes out from the west end, the order measures from the east.
  const PreparedDriver driver{PreparedDriver::Nearest{std::nullopt, std::nullopt, index, 10, 50}};
  const RankOrder order{RankOrder::Distance{11.1, 49.45, index}};
  cursors::NearestWalk walk(index, 0, std::nullopt, 10, 50);
  PageCursor cursor;
  RankedQuery ranked{db(), table.collection(), driver, {}, {}, order, false, true, cursor};
  testing::RankStubFilters filters(db(), [](uint64_t) { return true; });
  run::BudgetMeter meter(run::QueryBudget{});
  const auto assemble = testing::listing_assembly();
  // Unordered says that the walk's sequence of candidates is not the rank order, so the first ones
  // met cannot be taken as the winners. The page size of 100 leaves room for all 12.
  RankRequest request = RankRequest::for_page(ranked, meter, 100, WalkRelation::Unordered, 0, false, {}, filters, assemble);
  // The request holds only a pointer, so walk has to outlive the rank_candidates call.
  request.nearest = &walk;
  auto page = testing::must_query(rank_candidates(request));
  std::vector<testing::RankedRow> rows;
  for (const OutputRow& row : page.rows) rows.push_back({row.entity.sequence, testing::ranked_number(row)});
  expect_same_rows(rows, expected_from(11.1, 49.45), "east centre");
  // Each posting carries its point, so measuring from the new centre needs no fetch through the
  // filters.
  EXPECT_EQ(filters.fetches, 0);
}

TEST_F(DistanceOrderTest, UnderAnotherDriverRowsWithoutAPointAreLeftOut) {
  const uint64_t a = put_point(0.5, 0.5);
  put(JsonValue{{"p", nullptr}});
  put(JsonValue::object());
  const uint64_t b = put_point(0.1, 0.1);
  testing::must(db().commit());
  // The Entities driver goes through the rows of the collection rather than the index, so it does
  // meet the two without a point and the order has to drop them.
  PreparedQuery q = plan(0, 0, {}, {DriverChoice::Kind::Entities});
  // With one row per page, a dropped row must neither leave an empty page nor end the paging
  // early: the nearer b comes first, then a, though a was inserted first.
  auto pages = testing::drive_valued_pages(q, 1);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(distance_edge_text(*pages, false), fmt::format("{}|{}", b, a));
}

// The distance leaf shares the order's rule: a Nearest posting's distance
// (here a sentinel no geodesic gives) serves only a leaf whose centre is the
// walk's, bit for bit; else the posting's point is measured, and only a
// posting of another index sends the leaf to the row.
TEST_F(DistanceOrderTest, TheDistanceLeafReusesAWalksDistanceOnlyFromItsOwnCentre) {
  const uint64_t s = put_point(10.5, 50.2);
  const uint64_t bare = put(JsonValue::object());
  testing::must(db().commit());
  const auto point_index = testing::must(db().index_descriptor(place));
  const geometry::Position centre{10, 50};
  const geometry::Position meridian{0.0, 50};
  // Compares equal to +0.0 and measures the same, yet differs in its sign bit, so only a bitwise
  // comparison of centres tells the two apart.
  const geometry::Position meridian_negative{-0.0, 50};
  // The posting's point equals the stored one, so measuring from the posting or from the row gives
  // the same number; the read count tells which was used.
  const auto nearest = [&](uint64_t on) { return DriverPosting{DriverPosting::Nearest{on, 777.0, 10.5, 50.2}}; };
  // With reused set, the result must be the sentinel 777; otherwise it must be the true geodesic
  // distance. The reads field is the number of primary reads the leaf may cost: 1 when it has to
  // go to the row, else 0.
  struct Case {
    const char* label;
    geometry::Position leaf_centre;
    std::optional<DriverPosting> posting;
    std::optional<geometry::Position> walk_centre;
    bool reused;
    uint64_t reads;
  };
  const Case cases[] = {
      {"the walk's own centre", centre, nearest(place), centre, true, 0},
      {"a walk from one ulp away", centre, nearest(place), geometry::Position{10, std::nextafter(50.0, 51.0)}, false, 0},
      {"a walk from +0 for a leaf at -0", meridian_negative, nearest(place), meridian, false, 0},
      {"no walk centre known", centre, nearest(place), std::nullopt, false, 0},
      {"a point posting", centre, DriverPosting{DriverPosting::Point{0, place, 10.5, 50.2}}, centre, false, 0},
      {"a walk over another index", centre, nearest(place + 1000), centre, false, 1},
      {"no posting", centre, std::nullopt, centre, false, 1},
  };
  for (const Case& c : cases) {
    const ScoreExpr leaf{ScoreExpr::Distance{point_index, c.leaf_centre.lon, c.leaf_centre.lat}};
    DriverCandidate candidate;
    candidate.entity = {s, {table.collection()}};
    candidate.posting = c.posting;
    // Reader, slots and meter are new in each case, so a row read for one case cannot hide or add
    // to the reads counted in the next.
    RowReader reader(db());
    RowSlots slots;
    index::text::TextScoreState text;
    run::BudgetMeter meter(run::QueryBudget{});
    ScoreRun score_run{db(), reader, text, meter, c.walk_centre};
    const double got = testing::must_query(evaluate_score_expr(score_run, leaf, candidate, slots));
    EXPECT_EQ(got, c.reused ? 777.0 : index::spatial::geodesic_distance(c.leaf_centre, {10.5, 50.2})) << c.label;
    EXPECT_EQ(meter.used().primary_reads, c.reads) << c.label;
  }

  // A row without a point is infinitely far.
  DriverCandidate pointless;
  // No posting is set, so the leaf has to go to the row, which has no "p" field.
  pointless.entity = {bare, {table.collection()}};
  RowReader reader(db());
  RowSlots slots;
  index::text::TextScoreState text;
  run::BudgetMeter meter(run::QueryBudget{});
  ScoreRun score_run{db(), reader, text, meter, centre};
  const ScoreExpr leaf{ScoreExpr::Distance{point_index, centre.lon, centre.lat}};
  // The leaf gives a number here rather than an error, unlike the Distance order, which leaves
  // such a row out of its pages.
  EXPECT_EQ(testing::must_query(evaluate_score_expr(score_run, leaf, pointless, slots)), INFINITY);
}

// One malformed point fails the whole page: the first row is well formed and would fit on it, but
// no rows come back.
TEST(DistanceOrderRows, AMalformedStoredPointFailsThePage) {
  // The field is undeclared and the index added after the rows, so the
  // write took the object as it stands.
  testing::CatalogFixture fixture;
  testing::TextTable table(fixture, "loose", {});
  testing::must(table.insert(JsonValue{{"p", distance_point(1, 1)}}));
  JsonValue extra = distance_point(2, 2);
  // Type and coordinates stay well formed; the additional member alone makes the index's reader
  // refuse the object as a Point.
  extra["crs"] = "EPSG:4326";
  testing::must(table.insert(JsonValue{{"p", extra}}));
  testing::must(fixture.db().commit());
  const uint64_t index = testing::must(testing::add_point_index(fixture.db(), table.collection(), "p_index", "p", true));
  table.set_ready(index);
  // The Entities driver makes the order take each point from its stored row, where the malformed
  // object still lies.
  TypedQuery q{table.collection(), {}, {QueryOrder::Distance{index, 0, 0}}, std::nullopt, std::nullopt,
               {DriverChoice::Kind::Entities}};
  PreparedQuery prepared = testing::must_query(plan::plan_query(fixture.db(), q));
  auto pages = testing::drive_valued_pages(prepared, 10);
  ASSERT_FALSE(pages);
  EXPECT_NE(pages.error().find("indexed point is not a GeoJSON Point"), std::string::npos) << pages.error();
}

TEST(EdgeRankValue, OnlyAFiniteTopLevelNumberUnderTheExactNameIsPresent) {
  // Wraps the properties in a reaching edge whose other parts are left blank, since the value is
  // looked up in the properties alone.
  const auto edge_of = [](JsonValue properties) {
    return std::make_shared<const index::graph::ReachingEdge>(index::graph::ReachingEdge{{}, 0, std::move(properties)});
  };
  JsonValue deep = 1;
  // After 60 rounds "weight" is present at the top but holds an object, with the number 1 at the
  // very bottom; the lookup must not descend to it.
  for (int i = 0; i < 60; ++i) deep = JsonValue{{"weight", deep}};
  // An integer too wide for a double is still present, only rounded: 2^64 - 1 becomes 2^64,
  // 18446744073709551616. Strings and booleans are not converted, and properties that are not an
  // object hold no value.
  const struct {
    JsonValue properties;
    std::optional<double> value;
  } cases[] = {
      {JsonValue{{"weight", 3}}, 3},
      {JsonValue{{"weight", -2}}, -2},
      {JsonValue{{"weight", 1.5}}, 1.5},
      {JsonValue{{"weight", uint64_t{18446744073709551615u}}}, 18446744073709551616.0},
      {JsonValue{{"weight", INFINITY}}, std::nullopt},
      {JsonValue{{"weight", NAN}}, std::nullopt},
      {JsonValue{{"weight", "7"}}, std::nullopt},
      {JsonValue{{"weight", true}}, std::nullopt},
      {JsonValue{{"weight", nullptr}}, std::nullopt},
      {JsonValue{{"weight", JsonValue::array({1})}}, std::nullopt},
      {JsonValue{{"Weight", 1}}, std::nullopt},
      {JsonValue{{"w", JsonValue{{"weight", 1}}}}, std::nullopt},
      {deep, std::nullopt},
      {JsonValue::array({JsonValue{{"weight", 1}}}), std::nullopt},
      {JsonValue(4), std::nullopt},
      {JsonValue::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    // An absent value is still the Edge alternative, with an empty optional inside; std::get would
    // throw if another alternative came back.
    const RankValue v = edge_rank_value(edge_of(c.properties), "weight");
    EXPECT_EQ(std::get<RankValue::Edge>(v.value).value, c.value) << c.properties.dump();
  }
  // Having no reaching edge counts the same as an edge without the property: absent, not an error.
  EXPECT_FALSE(std::get<RankValue::Edge>(edge_rank_value(nullptr, "weight").value).value);
}

// Links one hub row to new empty rows, each over its own edge, so that the ranking number can come
// only from the edge and not from the row reached.
class EdgeOrderTest : public ::testing::Test {
 protected:
  // The hub row is inserted by its member initialiser before this body runs; the graph write is
  // opened here, ahead of the first link.
  EdgeOrderTest() { testing::must(db().begin_graph_write()); }

  database::Database& db() { return fixture.db(); }

  // A target reached from the hub over an edge with `properties`; its
  // sequence.
  uint64_t reach(const JsonValue& properties) {
    // The target is inserted first because the link needs its sequence.
    const uint64_t sequence = testing::must(table.insert(JsonValue::object()));
    testing::must(db().link(hub(), "road", {sequence, {table.collection()}}, properties));
    return sequence;
  }
  store::EntityId hub() { return {hub_sequence, {table.collection()}}; }

  // Commits, plans a graph filter from the hub with the Edge order, and drives all pages. A test
  // finishes its links before the first call and may then call again with the other direction.
  std::string pages(const std::string& property, bool descending, uint64_t size) {
    testing::must(db().commit());
    GraphFilter g;
    g.start = hub();
    TypedQuery q{table.collection(), {{g}}, {QueryOrder::Edge{property, descending}}, std::nullopt, std::nullopt, {}};
    PreparedQuery prepared = testing::must_query(plan::plan_query(db(), q));
    auto out = testing::drive_valued_pages(prepared, size);
    // An error comes back as the text itself, so a failed comparison shows its message.
    return out ? distance_edge_text(*out) : out.error();
  }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "towns", {}};
  uint64_t hub_sequence = testing::must(table.insert(JsonValue::object()));
};

// Descending turns round only the numbers: -2, 1.5, 3 becomes 3, 1.5, -2, while the absent values
// stay last and in ascending sequence both ways. Neither "7" nor true is read as a number.
TEST_F(EdgeOrderTest, NumbersInTheirDirectionThenEveryAbsentValueByEntity) {
  const uint64_t three = reach({{"weight", 3}});
  const uint64_t text = reach({{"weight", "7"}});
  const uint64_t half = reach({{"weight", 1.5}});
  const uint64_t capital = reach({{"Weight", 1}});
  const uint64_t minus = reach({{"weight", -2}});
  const uint64_t flag = reach({{"weight", true}});
  const uint64_t nested = reach({{"weight", {{"value", 1}}}});
  const uint64_t bare = reach(JsonValue::object());
  const std::string absent = fmt::format("{}:- {}:- {}:- {}:- {}:-", text, capital, flag, nested, bare);
  EXPECT_EQ(pages("weight", false, 100), fmt::format("{}:-2 {}:1.5 {}:3 {}", minus, half, three, absent));
  EXPECT_EQ(pages("weight", true, 100), fmt::format("{}:3 {}:1.5 {}:-2 {}", three, half, minus, absent));
}

TEST_F(EdgeOrderTest, IntegersThatMeetAtOneDoubleTieByEntity) {
  // 2^53 + 1 rounds to 2^53; the greater integer has the smaller sequence.
  const uint64_t above = reach({{"weight", uint64_t{9007199254740993u}}});
  const uint64_t exact = reach({{"weight", uint64_t{9007199254740992u}}});
  const uint64_t below = reach({{"weight", 9007199254740990.0}});
  // At one row per page the bar falls inside the tie, so resuming has to go by sequence once the
  // values are equal; otherwise the second row would be lost or repeated.
  const std::string tie = fmt::format("{}:9007199254740992|{}:9007199254740992", above, exact);
  const std::string low = fmt::format("{}:9007199254740990", below);
  EXPECT_EQ(pages("weight", false, 1), low + "|" + tie);
  // The tied pair keeps its own order when the direction turns; only its place relative to below
  // changes.
  EXPECT_EQ(pages("weight", true, 1), tie + "|" + low);
}

// Sorted, the rows are 1, 3, 5, absent, absent. Pages of two split the absent values, so the last
// page resumes from a winner with no number and has only its sequence to go by.
TEST_F(EdgeOrderTest, PagesResumeAfterTheLastWinnerAcrossAbsentValues) {
  const uint64_t five = reach({{"weight", 5}});
  const uint64_t first_absent = reach(JsonValue::object());
  const uint64_t one = reach({{"weight", 1}});
  const uint64_t three = reach({{"weight", 3}});
  const uint64_t second_absent = reach({{"weight", "x"}});
  EXPECT_EQ(pages("weight", false, 2),
            fmt::format("{}:1 {}:3|{}:5 {}:-|{}:-", one, three, five, first_absent, second_absent));
}

TEST_F(EdgeOrderTest, ThePropertyNameIsOneTo128Bytes) {
  reach({{std::string(128, 'w'), 1}});
  // Finding the value 1 also shows that rows came back, since pages() would return an error's text
  // in their place.
  EXPECT_NE(pages(std::string(128, 'w'), false, 10).find(":1"), std::string::npos);
  // The two lengths lie just outside the range at either end, and both get the same message.
  for (const size_t length : {size_t{0}, size_t{129}}) {
    GraphFilter g;
    g.start = hub();
    TypedQuery q{table.collection(), {{g}}, {QueryOrder::Edge{std::string(length, 'w'), false}}, std::nullopt,
                 std::nullopt, {}};
    // Planned directly rather than through pages(), which unwraps the plan at once: the name is
    // refused while planning, before a page is driven.
    auto planned = plan::plan_query(db(), q);
    ASSERT_FALSE(planned) << length;
    EXPECT_EQ(planned.error().error().message(), "an edge ranking needs a property name") << length;
  }
}

}  // namespace
}  // namespace dravino::engine::query::rank

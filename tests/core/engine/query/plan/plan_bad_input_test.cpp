// Random ill-formed typed queries (positions past the filter list, indexes
// of the wrong family or none, NaN and infinite centres and radii, empty
// and oversized names) are refused with a clear InvalidInput, never a crash
// or a claim of damage; whatever plans drives a page without one either.
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace dravino::engine::query::plan {
namespace {

using run::DriverChoice;
using store::Kind;

// Draws 3000 random queries from a fixed seed, plans each one, and drives a single page of those
// the planner accepts. A refusal must read as InvalidInput or NotFound, and a page may fail as
// long as its error does not mention corruption; a crash would end the test by itself.
// BadQueryMaker feeds all the choices from one generator, so adding, dropping or moving a draw
// changes every query after it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct BadQueryMaker {
  std::mt19937_64 rng{4444};
  std::vector<uint64_t> indexes;  // real ones of every family, and ids that name none

  // Returns a reference into the list, which is often a temporary that dies with the full
  // expression, so callers have to copy the result. An empty list would divide by zero.
  template <typename T>
  const T& one_of(const std::vector<T>& options) {
    return options[rng() % options.size()];
  }
  uint64_t index() { return one_of(indexes); }
  // Used for latitudes and longitudes alike, so a value such as 180 can be fine in one place and
  // out of range in another.
  double coordinate() { return one_of<double>({kNaN, kInf, -kInf, 200, -91, 10, 0, -180, 90}); }

  ScalarValue value() {
    return one_of<ScalarValue>({int64_t{3}, INT64_MIN, kNaN, kInf, -0.0, std::string(""), std::string(2000, 'x'), true});
  }
  // The value is drawn even when the kind turns out to be unbounded. The two ends of a range are
  // drawn apart, so they may differ in type or lie in the wrong order.
  ScalarBound bound() { return ScalarBound{static_cast<KeyBound::Kind>(rng() % 3), value()}; }

  QueryFilter filter(int depth = 0) {
    // Cases 5 and up nest further filters and pass depth + 1. From depth 2 on only the five leaf
    // cases can be drawn, which bounds the recursion.
    switch (rng() % (depth > 1 ? 5 : 8)) {
      case 0: return {QueryFilter::Scalar{index(), {ScalarFilter::Eq{value()}}}};
      case 1: return {QueryFilter::Scalar{index(), {ScalarFilter::Range{bound(), bound()}}}};
      case 2: {
        index::spatial::PointFilter area;
        if (rng() % 2) {
          area.area = index::spatial::PointFilter::Radius{one_of<double>({kNaN, -1, kInf, 0, 1e3, 3e7}), coordinate(),
                                                         coordinate()};
        } else {
          area.area = index::spatial::PointFilter::Bbox{{coordinate(), coordinate(), coordinate(), coordinate()}};
        }
        return {QueryFilter::Point{index(), area}};
      }
      case 3:
        return {QueryFilter::JsonEquality{one_of<std::string>({"", "_id", "__zq_key", std::string(129, 'j'), "v", "j",
                                                               "extra"}),
                                          JsonValue(1)}};
      case 4: {
        // Zero to two bytes of 0xFF, so an included or excluded bound may also carry an empty key.
        std::vector<uint8_t> key(rng() % 3, 0xFF);
        return {QueryFilter::Key{KeyBound{static_cast<KeyBound::Kind>(rng() % 3), key}, KeyBound::unbounded()}};
      }
      case 5: {
        std::vector<QueryFilter> children;
        // The count may be 0, which gives a union or intersection with no children.
        for (uint64_t n = rng() % 3; n > 0; --n) children.push_back(filter(depth + 1));
        if (rng() % 2) return {QueryFilter::Union{std::move(children)}};
        return {QueryFilter::Intersection{std::move(children)}};
      }
      case 6: return {QueryFilter::Complement{std::make_shared<const QueryFilter>(filter(depth + 1))}};
      default: {
        GraphFilter g;
        g.start = {rng() % 4, {static_cast<uint32_t>(rng() % 3)}};
        g.max_depth = rng() % 3;
        if (rng() % 2) g.node_predicates.push_back(filter(depth + 1));
        return {std::move(g)};
      }
    }
  }

  QueryOrder order() {
    // Cases 4 and 5 both fall to the default, so the driver order comes up twice as often as each
    // of the others.
    switch (rng() % 6) {
      case 0: return {QueryOrder::EntityId{}};
      case 1: return {QueryOrder::Scalar{index(), rng() % 2 == 0}};
      case 2: return {QueryOrder::Distance{index(), coordinate(), coordinate(), rng() % 4 == 0}};
      case 3: return {QueryOrder::Edge{one_of<std::string>({"", "w", std::string(129, 'e')}), rng() % 2 == 0}};
      default: return {QueryOrder::Driver{}};
    }
  }

  TypedQuery query(uint32_t collection) {
    TypedQuery q;
    q.collection = collection;
    for (uint64_t n = rng() % 4; n > 0; --n) q.filters.push_back(filter());
    q.order = order();
    if (rng() % 3 == 0) {
      // A present but empty list is a different request from no projection at all, and both are
      // drawn. Naming "v" twice among the options makes a repeated column more likely.
      q.projection = std::vector<std::string>{};
      for (uint64_t n = rng() % 3; n > 0; --n) {
        q.projection->push_back(one_of<std::string>({"", "v", "v", "@edge.", "@edge.w", "@edge", "_key"}));
      }
    }
    if (rng() % 2) q.limit = one_of<uint64_t>({0, 1, 5, UINT64_MAX});
    q.driver.kind = static_cast<DriverChoice::Kind>(rng() % 5);
    // A query has at most three filters, so 3, 64 and UINT64_MAX lie past the list each time,
    // while 0 and 1 do so only for shorter lists.
    q.driver.position = one_of<uint64_t>({0, 1, 3, 64, UINT64_MAX});
    return q;
  }
};

TEST(PlanBadInput, RandomQueriesAreRefusedClearlyAndNeverCrash) {
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "odd", {{"v", Kind::Int}, {"p", Kind::Point}, {"j", Kind::Json}}};
  const uint32_t collection = table.collection();
  const uint64_t v_idx = fixture.add_scalar_index(collection, "odd_v", "v", Kind::Int);
  table.set_ready(v_idx);
  const uint64_t p_idx = testing::must(testing::add_point_index(fixture.db(), collection, "odd_p", "p", true));
  for (int i = 0; i < 20; ++i) {
    // Every fourth row is an empty document, so 5 of the 20 have neither v nor p. Row 5, for
    // example, holds v 5 and the point [5,1].
    testing::must(table.insert(*dravino::json::parse_json(
        i % 4 == 0 ? "{}" : R"({"v":)" + std::to_string(i) + R"(,"p":{"type":"Point","coordinates":[)" +
                                 std::to_string(i) + ",1]}}")));
  }
  testing::must(fixture.db().commit());

  BadQueryMaker maker;
  // Two of the five ids are real, and even those may be of the wrong family for the filter or
  // order that draws them.
  maker.indexes = {v_idx, p_idx, 0, 999, UINT64_MAX};
  int planned = 0;
  for (int i = 0; i < 3000; ++i) {
    const TypedQuery q = maker.query(collection);
    auto prepared = plan_query(fixture.db(), q);
    if (!prepared) {
      const std::string shown = prepared.error().display();
      EXPECT_TRUE(shown.starts_with("Database(InvalidInput(\"") || shown.starts_with("Database(NotFound(")) << shown;
      continue;
    }
    ++planned;
    // Drawn only for accepted queries, so a change in what the planner accepts also changes the
    // queries that follow.
    const uint64_t size = maker.one_of<uint64_t>({0, 1, 7, 8192, 8193});
    auto page = drive_query_page(size, *prepared, run::QueryBudget{}, nullptr);
    if (!page) {
      EXPECT_EQ(page.error().display().find("Corrupt"), std::string::npos) << page.error().display();
    }
  }
  // Without this floor the test would still pass if the planner refused everything and no page
  // were ever driven.
  EXPECT_GT(planned, 100);
}

}  // namespace
}  // namespace dravino::engine::query::plan

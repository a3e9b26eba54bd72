// The driver choice's probes against real postings: where each one stops,
// which posting tips its answer, and that a probe which need not read does
// not (a damaged posting placed where a read would meet it shows it).
#include <algorithm>

#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/plan/driver_probes.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::plan {
namespace {

using store::Kind;

// One collection with an Int field v and a small Int field w, each with a
// scalar index in the primary tree, where a damaged posting can be placed.
class DriverProbeTest : public ::testing::Test {
 protected:
  DriverProbeTest() {
    table.set_ready(v_idx);
    table.set_ready(w_idx);
  }

  database::Database& db() { return fixture.db(); }

  void add(const std::string& document) { testing::must(table.insert(*dravino::json::parse_json(document))); }

  catalog::IndexDescriptor descriptor(uint64_t index) { return testing::must(db().index_descriptor(index)); }

  static std::vector<uint8_t> int_key(int64_t v) { return testing::must_query(compile_scalar_predicate(Kind::Int, v)); }

  // A posting of v whose Int key is cut short; `high` sorts it after every
  // key of a non-negative value, else before every Int key.
  void put_damaged_posting(bool high) {
    const std::vector<uint8_t> cut = high ? std::vector<uint8_t>{0x02, 0xFF, 0xFF} : std::vector<uint8_t>{0x02, 0x00};
    auto key = index::scalar::scalar_posting_prefix(v_idx, cut);
    ASSERT_TRUE(fixture.store().put(key, std::vector<uint8_t>{}));
  }

  // The collection's sequence counter, once the rows written so far hand
  // theirs back.
  void set_span(uint64_t n) {
    testing::must(db().commit());
    testing::must(db().write_sequence_record(collection, n));
  }

  // The compiled filters of `filters`, under a driver that probes nothing.
  std::vector<cursors::PreparedFilter> compiled(std::vector<QueryFilter> filters) {
    TypedQuery q{collection, std::move(filters), {QueryOrder::EntityId{}}, std::nullopt, std::nullopt,
                 {run::DriverChoice::Kind::Entities}};
    return std::move(testing::must_query(plan_query(db(), q)).filters);
  }

  std::string answer(const run::QueryResult<bool>& r) {
    return r ? (*r ? "true" : "false") : r.error().display();
  }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "probed", {{"v", Kind::Int}, {"w", Kind::Int}}};
  uint32_t collection = table.collection();
  uint64_t v_idx = fixture.add_scalar_index(collection, "probed_v", "v", Kind::Int);
  uint64_t w_idx = fixture.add_scalar_index(collection, "probed_w", "w", Kind::Int);
};

const std::string kDamaged = "Database(Corrupt(\"truncated scalar numeric key\"))";

TEST_F(DriverProbeTest, AnEqualityKeyIsCommonAtItsThreshold) {
  add(R"({"v":6})");
  for (int i = 0; i < 63; ++i) add(R"({"v":7})");
  for (int i = 0; i < 5; ++i) add(R"({"v":8})");
  // k 10 over about 70 rows: the threshold is its floor, 64.
  EXPECT_EQ(answer(equality_key_is_common(db(), 10, descriptor(v_idx), int_key(7))), "false");
  add(R"({"v":7})");
  EXPECT_EQ(answer(equality_key_is_common(db(), 10, descriptor(v_idx), int_key(7))), "true");
  EXPECT_EQ(answer(equality_key_is_common(db(), 10, descriptor(v_idx), int_key(5))), "false");
}

TEST_F(DriverProbeTest, ABroadFilterIsCountedUpToASixteenthOfTheSpan) {
  const auto filters = [&] {
    return compiled({{QueryFilter::Scalar{
        v_idx, {ScalarFilter::Range{ScalarBound::unbounded(), ScalarBound::included(int64_t{100})}}}}});
  };
  for (int i = 0; i < 3; ++i) add(R"({"v":null})");
  for (int v = 1; v <= 10; ++v) add("{\"v\":" + std::to_string(v) + "}");
  // N 160: t 10; ten values and three nullish postings are not more.
  set_span(160);
  EXPECT_EQ(answer(scalar_filter_is_broad(db(), collection, filters())), "false");
  add(R"({"v":11})");
  set_span(160);
  EXPECT_EQ(answer(scalar_filter_is_broad(db(), collection, filters())), "true");
  // The answer is known at the 11th value: what lies behind is not read.
  put_damaged_posting(true);
  EXPECT_EQ(answer(scalar_filter_is_broad(db(), collection, filters())), "true");

  // At 65,535 the walk reads (and meets the damage); at 65,536 it reads
  // nothing, not even the damaged posting that now comes first.
  put_damaged_posting(false);
  set_span(65'535);
  EXPECT_EQ(answer(scalar_filter_is_broad(db(), collection, filters())), kDamaged);
  set_span(65'536);
  EXPECT_EQ(answer(scalar_filter_is_broad(db(), collection, filters())), "false");

  // Only scalar ranges, non-nullish equalities and folds may be probed.
  set_span(160);
  EXPECT_EQ(answer(scalar_filter_is_broad(db(), collection, {})), "false");
  EXPECT_EQ(answer(scalar_filter_is_broad(
                db(), collection, compiled({{QueryFilter::Scalar{v_idx, {ScalarFilter::IsNull{}}}}}))),
            "false");
  EXPECT_EQ(answer(scalar_filter_is_broad(
                db(), collection, compiled({{QueryFilter::Key{KeyBound::unbounded(), KeyBound::unbounded()}}}))),
            "false");
}

TEST_F(DriverProbeTest, TheOrderWalkMeetsTheEqualityAtFourHitsInSixtyFour) {
  struct Case {
    std::vector<int> hits;  // the values of v whose rows hold w = 1
    int rows;               // v runs 0 .. rows - 1
    const char* ascending;
    const char* descending;
  };
  const Case cases[] = {
      {{0, 10, 20, 63}, 70, "true", "false"},  // 63 is the 64th upwards; downwards 0 is past the 64th
      {{6, 7, 8, 69}, 70, "false", "true"},    // downwards the 64th is 6
      {{0, 1, 2, 64}, 70, "false", "false"},   // the fourth hit lies past the 64th either way
      {{0, 1, 2, 3, 4, 5}, 63, "false", "false"},  // fewer than 64 postings
  };
  for (const Case& c : cases) {
    testing::TextTable t{fixture, "walk" + std::to_string(c.rows) + "_" + std::to_string(c.hits.back()),
                         {{"v", Kind::Int}, {"w", Kind::Int}}};
    const uint64_t order = fixture.add_scalar_index(t.collection(), "o" + std::to_string(t.collection()), "v", Kind::Int);
    const uint64_t filter = fixture.add_scalar_index(t.collection(), "f" + std::to_string(t.collection()), "w", Kind::Int);
    t.set_ready(order);
    t.set_ready(filter);
    // Inserted in scrambled order, so the walk's order is the index's, not the rows'.
    for (int i = 0; i < c.rows; ++i) {
      const int v = (i * 37) % c.rows;
      const bool hit = std::ranges::find(c.hits, v) != c.hits.end();
      testing::must(t.insert(*dravino::json::parse_json("{\"v\":" + std::to_string(v) + ",\"w\":" + (hit ? "1" : "0") + "}")));
    }
    for (const bool descending : {false, true}) {
      EXPECT_EQ(answer(order_walk_meets_equality(db(), descriptor(order), descending, descriptor(filter), int_key(1))),
                descending ? c.descending : c.ascending)
          << c.hits.back() << " " << descending;
    }
  }
}

}  // namespace
}  // namespace dravino::engine::query::plan

// The explanation of prepared queries: the printed lines of a plain scan,
// the walk texts of hand-set drivers, key ranges, filter evidence and
// whether the ranking reads the row.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/explain_query.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::plan {
namespace {

using cursors::PreparedDriver;
using cursors::PreparedFilter;
using store::Kind;

// Plans small queries over one table with two Int indexes and checks, character for character,
// what explain_prepared_query says of them, either field by field or as the lines
// explanation_lines builds from the explanation. The tests here drive no page, so the explanations
// describe prepared queries that have not run yet. Where a walk would need a spatial, vector, text
// or graph driver, the test plans a plain query and overwrites its driver, so no such index has to
// be built.
class ExplainQueryTest : public ::testing::Test {
 protected:
  ExplainQueryTest() {
    table.set_ready(v_idx);
    table.set_ready(w_idx);
    testing::must(table.insert({{"v", 1}, {"w", 2}}));
    testing::must(db().commit());
  }

  database::Database& db() { return fixture.db(); }

  PreparedQuery prepared(std::vector<QueryFilter> filters, QueryOrder order = {QueryOrder::EntityId{}},
                         std::optional<std::vector<std::string>> projection = std::nullopt,
                         std::optional<uint64_t> limit = std::nullopt) {
    // The last braces leave the driver choice at its default, so the driver is the planner's own
    // pick unless a test replaces it afterwards.
    return testing::must_query(plan_query(
        db(), TypedQuery{table.collection(), std::move(filters), std::move(order), std::move(projection), limit, {}}));
  }

  // A strict lower bound with no upper one: above(v_idx, 2) admits v > 2. This is why the expected
  // texts show an opening parenthesis before the lower bound's size and an unbounded upper side.
  static QueryFilter above(uint64_t index, int64_t v) {
    return {QueryFilter::Scalar{index, {ScalarFilter::Range{ScalarBound::excluded(v), ScalarBound::unbounded()}}}};
  }

  // Members are initialised in the order they are declared: the table needs the fixture, and both
  // index ids need the two of them. Moving a line here would use an object before it is
  // constructed.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "items", {{"v", Kind::Int}, {"w", Kind::Int}}};
  uint64_t v_idx = fixture.add_scalar_index(table.collection(), "v_idx", "v", Kind::Int);
  uint64_t w_idx = fixture.add_scalar_index(table.collection(), "w_idx", "w", Kind::Int);
};

TEST_F(ExplainQueryTest, AScanPrintsEveryLine) {
  // A projection of nullopt, unlike a list of names, is what yields the "ids only" line below.
  auto q = prepared({}, {QueryOrder::EntityId{}}, std::nullopt, 5);
  const auto e = explain_prepared_query(q);
  EXPECT_TRUE(e.scan);
  EXPECT_EQ(fmt::format("{}", fmt::join(explanation_lines(e), "\n")),
            "driver: Entities\n"
            "  walks: primary tree, every row of the collection\n"
            "  note:  this driver is a SCAN by definition (QL_CONTRACT §6): its work is proportional to the "
            "collection, not to the candidates a predicate admits\n"
            "filters: none\n"
            "order: entity_id -- ascending entity id\n"
            "limit: 5\n"
            "projection: ids only (no row is read for the answer itself)");
}

TEST_F(ExplainQueryTest, FiltersOrderAndProjectionLines) {
  // The range on v_idx supplies the driver, so its evidence is the walk itself. The order uses the
  // other index, which is why the ranking has to read the row, and "tag" is no declared column, so
  // its equality is settled from the row.
  auto q = prepared({above(v_idx, 2), {QueryFilter::JsonEquality{"tag", JsonValue("x")}}},
                    {QueryOrder::Scalar{w_idx, true}}, std::vector<std::string>{"v", "tag"});
  const auto lines = explanation_lines(explain_prepared_query(q));
  // Index ids are handed out at run time, so the expected driver line is put together from the
  // real one.
  const std::string v = std::to_string(v_idx);
  const std::vector<std::string> expected = {
      "driver: Scalar(IndexId(" + v + "))",
      "  walks: scalar index v_idx (v), range lower (9 bytes, upper unbounded bytes",
      "filters:",
      "  [0] scalar v_idx (v) range lower (9 bytes, upper unbounded bytes -> index posting: the driving walk certifies it",
      "  [1] json structural JSON equality -> row",
      "order: scalar -- w_idx (w) Descending (the ranking reads the row)",
      "limit: none",
      "projection: v, tag",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(ExplainQueryTest, KeyRanges) {
  // Only the lengths reach the text: nine bytes of 1 print as "9 bytes" and three bytes of 2 as "3
  // bytes". A square bracket marks an included bound, a parenthesis an excluded one, and an
  // unbounded side carries neither.
  const std::vector<uint8_t> nine(9, 1), three(3, 2);
  const struct {
    ScalarKeyRange range;
    const char* text;
  } cases[] = {
      {ScalarKeyRange::Empty{}, "empty range"},
      {ScalarKeyRange::Exact{nine}, "= one encoded value"},
      {ScalarKeyRange::Null{}, "IS NULL"},
      {ScalarKeyRange::Missing{}, "IS MISSING"},
      {ScalarKeyRange::Range{KeyBound::included(nine), KeyBound::unbounded()}, "range lower [9 bytes, upper unbounded bytes"},
      {ScalarKeyRange::Range{KeyBound::unbounded(), KeyBound::excluded(three)}, "range lower unbounded bytes, upper (3 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_key_range(c.range), c.text);
}

TEST_F(ExplainQueryTest, WalksOfHandSetDrivers) {
  // One planned query serves all the cases, since the walk text follows the driver put into it.
  // Graph{3} shows this: the query has no filters, yet the text names filter 3.
  auto q = prepared({});
  catalog::IndexDescriptor geo;
  geo.name = "geo_idx";
  geo.field = "pos";
  const struct {
    PreparedDriver driver;
    const char* walk;
  } cases[] = {
      {{PreparedDriver::Spatial{{index::spatial::PointFilter::Radius{250, 2.5, -1}}, geo, {{}, {}}, 0, true}},
       "point index geo_idx (pos), radius 250.0 m of 2.500000,-1.000000, 2 Hilbert range(s), world fallback"},
      {{PreparedDriver::Nearest{std::nullopt, std::nullopt, geo, 1, 2}},
       "point index geo_idx (pos), outward ring walk from 1.000000,2.000000"},
      {{PreparedDriver::VamanaVector{geo}}, "vamana graph index geo_idx (pos), node keyspace in key order"},
      {{PreparedDriver::Graph{3}}, "bounded traversal of filter 3"},
  };
  for (const auto& c : cases) {
    q.driver = c.driver;
    EXPECT_EQ(explain_prepared_query(q).walk, c.walk);
  }
  // The counts come from different fields: two match groups print as 2 tokens, while three terms
  // print both as 3 term streams and as 3 dictionary terms.
  index::text::PreparedTextQuery text;
  text.index = geo;
  text.mode = index::text::TextMatch::Search;
  text.match_groups.resize(2);
  text.terms = {"a", "b", "c"};
  text.truncated = true;
  q.driver = PreparedDriver{PreparedDriver::Text{std::nullopt, text}};
  EXPECT_EQ(explain_prepared_query(q).walk,
            "text index geo_idx (pos), merge of 3 term stream(s), search, 2 token(s) expanded to 3 dictionary "
            "term(s), TRUNCATED at the walk's bound");
}

TEST_F(ExplainQueryTest, TheRankingReadsTheRowOnlyOffTheDriversIndex) {
  // Both orders filter on v_idx. Ordering by v_idx as well must need no row, while ordering by
  // w_idx must need one.
  for (const uint64_t order_index : {v_idx, w_idx}) {
    auto q = prepared({above(v_idx, 0)}, {QueryOrder::Scalar{order_index, false}});
    EXPECT_EQ(explain_prepared_query(q).ranking_reads_row, order_index != v_idx);
  }
  auto q = prepared({above(v_idx, 0)}, {QueryOrder::Driver{}});
  const auto e = explain_prepared_query(q);
  EXPECT_EQ(e.order_description, "driver walk key Scalar(IndexId(" + std::to_string(v_idx) + "))");
  EXPECT_FALSE(e.ranking_reads_row);
}

TEST_F(ExplainQueryTest, EvidenceOfFoldedAndUnbuiltFilters) {
  // Two filters share v_idx and one uses w_idx. One of the v pair is folded into the other, and
  // some filter is left to a membership set. The checks search the lines for these texts, so they
  // do not fix the positions.
  auto q = prepared({above(w_idx, 0), above(v_idx, 0), above(v_idx, 5)});
  const auto e = explain_prepared_query(q);
  ASSERT_EQ(e.filters.size(), 3u);
  std::vector<std::string> lines = explanation_lines(e);
  const auto folded = std::ranges::find_if(lines, [](const std::string& l) { return l.find("folded into") != std::string::npos; });
  // This has to be an ASSERT, because the next check dereferences the iterator, and a failed
  // search leaves it at the end.
  ASSERT_NE(folded, lines.end());
  EXPECT_NE(folded->find("-> nothing: folded into position"), std::string::npos) << *folded;
  EXPECT_NE(std::ranges::find_if(lines, [](const std::string& l) {
              return l.ends_with("-> membership set, not walked yet (no page has run)");
            }),
            lines.end())
      << fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace
}  // namespace dravino::engine::query::plan

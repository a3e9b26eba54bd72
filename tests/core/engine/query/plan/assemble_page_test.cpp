// Page assembly over a real store: which rows are read and how often, the
// order of the page, the rank value each row carries, the output fields
// (reaching-edge properties included), the OutputBytes charge, and the
// failures that leave no page.
#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/assemble_page.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/engine/query/scalar_filter.h"
#include "core/kernel/fault.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::plan {
namespace {

using cursors::PreparedDriver;
using rank::OutputRow;
using rank::RankKey;
using rank::RankValue;
using run::QueryBudget;
using store::Kind;

// Assembles pages straight from hand-made winners: a test plans a real query, may overwrite its
// driver, order or columns, and passes the rank keys in the order the page should have. Graph,
// text and vector orders can be tested that way with just a scalar index. The rows are the first
// of a fresh collection, so row s has sequence s, which the expected listings rely on.
class AssemblePageTest : public ::testing::Test {
 protected:
  AssemblePageTest() {
    table.set_ready(v_idx);
    // Row s: v = s, a = "row s".
    for (int s = 1; s <= 30; ++s) {
      JsonValue doc = {{"v", s}, {"a", "row " + std::to_string(s)}};
      testing::must(table.insert(std::move(doc)));
    }
    testing::must(db().commit());
  }

  database::Database& db() { return fixture.db(); }

  // Without a projection the page carries no fields, only the entity and its rank.
  PreparedQuery prepared(std::optional<std::vector<std::string>> projection, QueryOrder order = {QueryOrder::EntityId{}},
                         std::vector<QueryFilter> filters = {}) {
    return testing::must_query(plan_query(
        db(), TypedQuery{collection, std::move(filters), std::move(order), std::move(projection), std::nullopt, {}}));
  }

  // The key starts with neither a reaching edge nor a stored row; a test that needs one sets edge
  // or row afterwards.
  RankKey key(RankValue value, uint64_t sequence) {
    return RankKey{std::move(value), {sequence, {collection}}, nullptr, std::nullopt, false};
  }
  std::vector<RankKey> keys(const std::function<RankValue(uint64_t)>& value, std::initializer_list<uint64_t> seqs) {
    std::vector<RankKey> out;
    for (uint64_t s : seqs) out.push_back(key(value(s), s));
    return out;
  }
  // Quarters are exact in binary, so the tests may compare with equality: 30 gives 7.5 and 2 gives
  // 0.5.
  static RankValue score(uint64_t s) { return {RankValue::Score{static_cast<double>(s) / 4}}; }
  static RankValue entity(uint64_t) { return {RankValue::Entity{}}; }

  // "seq:field=value,..." per row, "|" between rows.
  static std::string listing(const std::vector<OutputRow>& rows) {
    std::string text;
    for (const OutputRow& row : rows) {
      if (!text.empty()) text += "|";
      text += std::to_string(row.entity.sequence) + ":";
      for (const ProjectedField& f : row.fields) {
        // Null and missing are kept apart: a NullField prints NULL, a field without a value prints
        // MISSING, and a JSON string keeps its quotes.
        const auto* json = std::get_if<JsonValue>(&f.value);
        text += f.name + "=" +
                (json ? json->dump() : std::holds_alternative<store::NullField>(f.value) ? "NULL" : "MISSING") + ",";
      }
    }
    return text;
  }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "items", {{"v", Kind::Int}, {"a", Kind::Text}}};
  uint32_t collection = table.collection();
  uint64_t v_idx = fixture.add_scalar_index(collection, "v_idx", "v", Kind::Int);
  // The budget must come before the meter, which is built from it. This meter adds up over the
  // calls of one test; tests that count per case make their own.
  QueryBudget budget{};
  run::BudgetMeter meter{budget};
};

TEST_F(AssemblePageTest, RankOrderedWinnersAreReadOnceAndListedInRankOrder) {
  auto q = prepared(std::vector<std::string>{"a"});
  q.order = PreparedOrder{PreparedOrder::Distance{1, 2, {}}};
  // Neither ascending by entity nor sorted by score (7.5, 2.5, 5), so a page that sorted the
  // winners again would show.
  auto winners = keys(score, {30, 10, 20});
  auto rows = testing::must_query(assemble_page(q, winners, meter));
  EXPECT_EQ(listing(rows), R"(30:a="row 30",|10:a="row 10",|20:a="row 20",)");
  EXPECT_EQ(meter.used().primary_reads, 3u);
  EXPECT_EQ(std::get<OutputRow::Distance>(rows[0].rank).value, 7.5);
  for (const RankKey& w : winners) EXPECT_FALSE(w.row) << "every row taken by the page";
}

// How many reads a page of three winners makes, by driver, order and
// projection: projected pages read every row they lack; pages without
// fields test existence only where nothing proves it.
TEST_F(AssemblePageTest, ReadsFollowWhatTheRunAlreadyKnows) {
  const std::vector<std::string> a = {"a"};
  const struct {
    const char* name;
    std::optional<std::vector<std::string>> projection;
    PreparedDriver driver;
    bool by_entity;
    bool carry_rows;
    // Without fields, a text or entities driver already proves that its winners exist, which gives
    // 0; a graph driver does not, so each of the 3 winners costs a read.
    uint64_t reads;
  } cases[] = {
      {"text driver, no fields", std::nullopt, {PreparedDriver::Text{}}, false, false, 0},
      {"entities driver, no fields", std::nullopt, {PreparedDriver::Entities{}}, true, false, 0},
      {"graph driver, no fields", std::nullopt, {PreparedDriver::Graph{0}}, false, false, 3},
      {"graph driver by entity, no fields", std::nullopt, {PreparedDriver::Graph{0}}, true, false, 3},
      {"graph driver, fields", a, {PreparedDriver::Graph{0}}, false, false, 3},
      {"entities driver by entity, fields", a, {PreparedDriver::Entities{}}, true, false, 3},
      {"rows carried", a, {PreparedDriver::Graph{0}}, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = prepared(c.projection);
    q.driver = c.driver;
    if (!c.by_entity) q.order = PreparedOrder{PreparedOrder::Score{{ScoreExpr::Literal{1}}, false}};
    // Even when the order is by entity the list is 3, 1, 2, and the page has to begin with 3:
    // assembly keeps the order it is given.
    auto winners = keys(c.by_entity ? entity : score, {3, 1, 2});
    if (c.carry_rows) {
      for (RankKey& w : winners) {
        RowReader reader(db());
        // These reads do not go through the case's meter, so a page that uses the carried rows
        // leaves it at 0.
        auto bytes = testing::must(read_entity_row(reader, w.entity.sequence, collection));
        // The layout is resolved from the bytes before they are moved into the stored row.
        auto layout = testing::must(filters::resolve_row_layout(db(), *bytes));
        w.row = rank::StoredRow{std::move(*bytes), std::move(layout)};
      }
    }
    run::BudgetMeter m{budget};
    auto rows = testing::must_query(assemble_page(q, winners, m));
    EXPECT_EQ(m.used().primary_reads, c.reads);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].entity.sequence, 3u);
    EXPECT_EQ(rows[0].fields.size(), c.projection ? 1u : 0u);
  }
}

TEST_F(AssemblePageTest, AGoneWinnerFailsThePageWhicheverReadFindsIt) {
  testing::must(table.remove(20));
  testing::must(db().commit());
  const struct {
    // The four pairs cover the field read and the bare existence test, each under both orders.
    // With the graph driver the page has to test existence even when it has no fields.
    bool fields;
    bool by_entity;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fields " << c.fields << ", by entity " << c.by_entity);
    auto q = prepared(c.fields ? std::optional(std::vector<std::string>{"a"}) : std::nullopt);
    q.driver = PreparedDriver{PreparedDriver::Graph{0}};
    if (!c.by_entity) q.order = PreparedOrder{PreparedOrder::Score{{ScoreExpr::Literal{1}}, false}};
    // The removed 20 stands between two living rows, so a good first row must not lead to a
    // partial page.
    auto winners = keys(c.by_entity ? entity : score, {10, 20, 30});
    run::BudgetMeter m{budget};
    auto rows = assemble_page(q, winners, m);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().error().message(), "query winner is missing its entity");
  }
}

TEST_F(AssemblePageTest, RankValuesFollowTheOrder) {
  auto q = prepared(std::nullopt, {QueryOrder::Scalar{v_idx, true}});
  auto encoded = testing::must_query(compile_scalar_predicate(Kind::Int, ScalarValue{int64_t{-7}}));
  // Row 4 holds v = 4, so an answer of -7 shows that the rank value is decoded from the key and
  // not read from the row.
  std::vector<RankKey> scalar = {key({RankValue::Scalar{encoded}}, 4)};
  auto rows = testing::must_query(assemble_page(q, scalar, meter));
  EXPECT_EQ(std::get<rank::ScalarOrderValue>(rows[0].rank), rank::ScalarOrderValue{int64_t{-7}});

  q.order = PreparedOrder{PreparedOrder::Bm25{}};
  std::vector<RankKey> scored = {key(score(2), 2)};
  rows = testing::must_query(assemble_page(q, scored, meter));
  EXPECT_EQ(std::get<OutputRow::Bm25>(rows[0].rank).value, 0.5);

  q.order = PreparedOrder{PreparedOrder::ExactVector{}};
  std::vector<RankKey> unscored = {key({RankValue::Unscored{}}, 2)};
  rows = testing::must_query(assemble_page(q, unscored, meter));
  EXPECT_TRUE(std::holds_alternative<OutputRow::Unscored>(rows[0].rank));

  q.order = PreparedOrder{PreparedOrder::Score{{ScoreExpr::Literal{1}}, false}};
  // An entity value under a score order breaks an internal rule, so it throws and is not returned
  // as a query error.
  std::vector<RankKey> wrong = {key({RankValue::Entity{}}, 2)};
  EXPECT_THROW((void)assemble_page(q, wrong, meter), kernel::InternalFault);
}

TEST_F(AssemblePageTest, EdgeColumnsComeFromTheReachingEdge) {
  auto q = prepared(std::vector<std::string>{"a"});
  // The projection has one field, number 0. The listing shows it once, so the repeated Field{0}
  // and the out-of-range Field{5} add nothing, while the other columns keep their order.
  q.columns = {{OutputColumn::EdgeProperty{"w", "@edge.w"}}, {OutputColumn::Field{0}}, {OutputColumn::Field{0}},
               {OutputColumn::Field{5}}, {OutputColumn::EdgeProperty{"gone", "@edge.gone"}}};
  q.order = PreparedOrder{PreparedOrder::Edge{"w", false}};
  const auto edge = [](JsonValue properties) {
    return std::make_shared<const index::graph::ReachingEdge>(index::graph::ReachingEdge{{}, 0, std::move(properties)});
  };
  // The winners cover an edge with a value, one with a null, one whose properties are an array and
  // not an object, and a key with no edge at all. The last two give MISSING, as an absent property
  // does.
  std::vector<RankKey> winners = {key({RankValue::Edge{2.5}}, 5), key({RankValue::Edge{}}, 5),
                                  key({RankValue::Edge{}}, 6), key({RankValue::Edge{}}, 7)};
  // A property present as null prints NULL; the second edge has no such property and prints
  // MISSING.
  winners[0].edge = edge({{"w", 2.5}, {"gone", nullptr}});
  winners[1].edge = edge({{"w", nullptr}});
  winners[2].edge = edge(JsonValue::array({1}));
  auto rows = testing::must_query(assemble_page(q, winners, meter));
  EXPECT_EQ(listing(rows),
            R"(5:@edge.w=2.5,a="row 5",@edge.gone=NULL,|5:@edge.w=NULL,a="row 5",@edge.gone=MISSING,|)"
            R"(6:@edge.w=MISSING,a="row 6",@edge.gone=MISSING,|7:@edge.w=MISSING,a="row 7",@edge.gone=MISSING,)");
  EXPECT_EQ(meter.used().primary_reads, 4u) << "an entity reached twice is read twice";
  EXPECT_EQ(std::get<OutputRow::Edge>(rows[0].rank).value, 2.5);
}

TEST_F(AssemblePageTest, OutputBytesUpToTheLimitPass) {
  auto q = prepared(std::vector<std::string>{"v"});
  // Each row: 13 + "v" 1 + 1 + the digits.
  auto winners = keys(entity, {1, 10});
  // 16 for row 1 and 17 for row 10, 33 together. At a limit of 32 the second charge fails with
  // attempted 33, and used stays at the first row's 16 because a refused charge is not added.
  const uint64_t total = (13 + 1 + 1 + 1) + (13 + 1 + 1 + 2);
  for (const uint64_t limit : {total, total - 1}) {
    QueryBudget b{};
    b.output_bytes = limit;
    run::BudgetMeter m{b};
    auto rows = assemble_page(q, winners, m);
    EXPECT_EQ(rows.has_value(), limit == total);
    if (rows) continue;
    EXPECT_EQ(rows.error().display(),
              "BudgetExceeded { resource: OutputBytes, limit: " + std::to_string(limit) +
                  ", attempted: " + std::to_string(total) + " }");
    EXPECT_EQ(m.used().output_bytes, 16u);
  }
}

TEST_F(AssemblePageTest, NoWinnersReadAndChargeNothing) {
  auto q = prepared(std::vector<std::string>{"a"});
  // This driver would make the page read its winners, so zero work here comes from the empty list
  // alone.
  q.driver = PreparedDriver{PreparedDriver::Graph{0}};
  auto rows = testing::must_query(assemble_page(q, {}, meter));
  EXPECT_TRUE(rows.empty());
  // Compares the whole work record, so no other counter may move either.
  EXPECT_EQ(meter.used(), run::QueryWork{});
}

// Rows the ranking read but did not keep (past its kept-bytes bound) are
// read again for the page, whether it ascends by entity or by another
// index.
TEST_F(AssemblePageTest, RowsLeftBehindByTheRankingKeepTheirFields) {
  testing::CatalogFixture big_fixture;
  testing::TextTable big{big_fixture, "big", {{"v", Kind::Int}, {"w", Kind::Int}, {"a", Kind::Text}}};
  const uint64_t v = big_fixture.add_scalar_index(big.collection(), "big_v", "v", Kind::Int);
  const uint64_t w = big_fixture.add_scalar_index(big.collection(), "big_w", "w", Kind::Int);
  big.set_ready(v);
  big.set_ready(w);
  for (int s = 1; s <= 3; ++s) {
    // 3 << 20 is 3,145,728 bytes, so three rows hold 9,437,184 bytes of text. w runs 9, 8, 7, so
    // ascending w visits the rows as 3, 2, 1, against the entity order. tag is not a declared
    // field and has no index.
    testing::must(big.insert({{"v", s}, {"w", 10 - s}, {"a", std::string(3 << 20, static_cast<char>('a' + s))}, {"tag", "x"}}));
  }
  testing::must(big_fixture.db().commit());
  // The range on v has an index to serve it; the equality on tag needs the row itself, which makes
  // the ranking read rows.
  const std::vector<QueryFilter> filters = {
      {QueryFilter::Scalar{v, {ScalarFilter::Range{ScalarBound::included(int64_t{1}), ScalarBound::unbounded()}}}},
      {QueryFilter::JsonEquality{"tag", JsonValue("x")}}};
  for (const QueryOrder& order : {QueryOrder{QueryOrder::EntityId{}}, QueryOrder{QueryOrder::Scalar{w, false}}}) {
    auto q = testing::must_query(plan_query(
        big_fixture.db(), TypedQuery{big.collection(), filters, order, std::vector<std::string>{"a"}, std::nullopt, {}}));
    // A precondition of the test: if the ranking read no rows, it could leave none behind.
    ASSERT_TRUE(ranking_reads_rows(q));
    // A page size of 8 exceeds the 3 matches, so one page must hold them all.
    auto page = testing::must_query(drive_query_page(8, q, QueryBudget{}, nullptr));
    ASSERT_EQ(page.rows.size(), 3u);
    for (const OutputRow& row : page.rows) {
      ASSERT_EQ(row.fields.size(), 1u);
      const auto* text = std::get_if<JsonValue>(&row.fields[0].value);
      ASSERT_TRUE(text) << "row " << row.entity.sequence << " lost its fields";
      EXPECT_EQ(text->get<std::string>().size(), size_t{3} << 20);
    }
  }
}

}  // namespace
}  // namespace dravino::engine::query::plan

// Row and aggregate SELECTs over a real database: their compiled forms and
// refusals, the engine query each lowers to (the vector index chosen at each
// run), and the rows the shapes the engine runs today answer end to end,
// projected into SQL output rows.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <functional>
#include <map>

#include "core/engine/database/database.h"
#include "lang/compile/aggregate_compile.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/select_compile.h"
#include "lang/local_ef_search.h"
#include "lang/overloaded.h"
#include "lang/lower/aggregate_admission.h"
#include "lang/lower/row_projection.h"
#include "lang/lower/select_lowering.h"
#include "lang/parse/parse_one.h"
#include "support/catalog_fixture.h"
#include "support/lang_must.h"
#include "support/select_road.h"

namespace dravino::lang::lower {
namespace {

using compile::CompiledAggregate;
using compile::CompiledSelect;
using compile::OutputValue;
using engine::query::QueryOrder;
using testing::must;

// Restores the thread's SET LOCAL slot however a test ends.
struct SelectRoadEfScope {
  // Passing nullopt empties the slot, so a case without a setting does not inherit one. The end of
  // the scope also clears the slot instead of putting back an earlier value, so nesting two scopes
  // would leave nothing set after the inner one ends.
  explicit SelectRoadEfScope(std::optional<uint64_t> ef) { local_ef_search() = ef; }
  ~SelectRoadEfScope() { local_ef_search().reset(); }
};

// Holds the one table the tests share. GoogleTest builds a new fixture object for each test, so
// the constructor's statements run again before each one. The table asks for no automatic indexes:
// name, price and r have a scalar index, title has only a text index, emb an exact vector index,
// and d, ts and doc have none. Many expected refusals and key shapes below depend on exactly that
// set, and the row tests depend on the four inserted rows.
class SelectRoad : public ::testing::Test {
 protected:
  SelectRoad() {
    for (const char* sql : {
             "CREATE TABLE t (name TEXT, price INT, r REAL, d DATE, ts TIMESTAMPTZ, title TEXT, doc JSONB, "
             "emb VECTOR(3)) WITH (index: none)",
             "CREATE INDEX price_idx ON t (price)",
             "CREATE INDEX name_idx ON t (name)",
             "CREATE INDEX r_idx ON t (r)",
             "CREATE INDEX title_text ON t USING gin (to_tsvector('simple', title))",
             "CREATE INDEX emb_exact ON t USING exact (emb)",
             "INSERT INTO t (_key, name, price, r, d, ts, title) VALUES "
             "('a', 'apple', 30, 1.5, '2024-03-01', '2024-03-01 10:00:00+00', 'red fruit'), "
             "('b', 'banana', 10, 2.5, '2023-12-31', '2024-01-02 00:00:00+00', 'yellow fruit'), "
             "('c', 'cherry', 20, NULL, NULL, NULL, 'red stone'), "
             "('d', 'date', 40, 0.5, '2024-02-29', '2024-02-29 23:59:59+00', 'brown sweet')",
         }) {
      // These are EXPECT checks because GoogleTest's fatal ASSERT macros cannot be used in a
      // constructor. A failing statement is therefore reported with its SQL and the remaining ones
      // still run.
      const std::string outcome = testing::run_write_sql(db(), sql);
      EXPECT_TRUE(outcome.starts_with("rows") || outcome.starts_with("notice")) << sql << ": " << outcome;
    }
    // The inner dereference takes the collection id out of a lookup that can succeed and still
    // find nothing. Later lookups by id reuse this value.
    t = *must(db().resolve_collection("public", "t"));
  }

  engine::database::Database& db() { return fixture.db(); }

  // Expected values name indexes by id, and ids are given out by the catalog, so tests look them
  // up by name instead of writing numbers down.
  uint64_t index_id(std::string_view name) {
    for (const auto& index : must(db().index_registry(t))) {
      if (index.name == name) return index.id;
    }
    ADD_FAILURE() << "no index " << name;
    // ADD_FAILURE does not stop the test, so a value must still be returned. The caller goes on
    // with 0 and may report a second mismatch caused by the first.
    return 0;
  }

  std::expected<testing::CompiledSql, std::string> compiled(std::string_view sql) {
    return testing::compile_sql(db(), sql);
  }

  // The compiled row SELECT, or a failure naming what came instead.
  CompiledSelect select_of(std::string_view sql, std::vector<std::string>* notices = nullptr) {
    // Both failure paths record a failure and hand back an empty CompiledSelect, so the caller
    // keeps running on default values. When one statement fails here, the first message is the one
    // to read.
    auto c = compiled(sql);
    if (!c) {
      ADD_FAILURE() << sql << ": " << c.error();
      return {};
    }
    // The caller's vector is replaced, not appended to, so one vector can serve several statements
    // in a row. It is left as it was when compilation fails.
    if (notices) *notices = c->notices;
    const auto* select = std::get_if<CompiledSelect>(&c->statement.payload);
    if (!select) {
      ADD_FAILURE() << sql << ": not a row SELECT";
      return {};
    }
    return *select;
  }

  // The error's display, or "ok".
  std::string error_of(std::string_view sql) {
    // A statement that unexpectedly compiles yields "ok", which then shows up as a plain text
    // mismatch against the expected refusal.
    auto c = compiled(sql);
    return c ? "ok" : c.error();
  }

  testing::CatalogFixture fixture;
  uint32_t t = 0;
};

// The case order shows which of several problems wins. The `_ID` case also pins that the reserved
// name is matched by exact case: written in capitals it is looked up as an ordinary column and
// refused for lack of an index, while `_id` gets as far as the direction check.
TEST_F(SelectRoad, RefusalsAndTheirPrecedence) {
  const struct {
    const char* sql;
    const char* error;
  } cases[] = {
      {"SELECT name FROM t ORDER BY _id DESC",
       "unsupported: ORDER BY _id DESC: QueryOrder::EntityId ascends; the primary tree is walked forwards"},
      {"SELECT name FROM t ORDER BY _ID",
       "unsupported: a scalar index on `_ID` does not exist. QL_CONTRACT §6: every Tier-1 predicate on an indexed "
       "field is answered index-side, so the predicate compiles to a filter that NAMES an index; without one there is "
       "nothing to name"},
      {"SELECT name FROM t ORDER BY ts_rank_cd(to_tsvector('simple', title), to_tsquery('simple', 'red')) ASC",
       "unsupported: ORDER BY ts_rank_cd(...) ASC: QueryOrder::Bm25 ranks best-first and has no ascending form; write "
       "DESC"},
      // The missing index is reported before the direction.
      {"SELECT name FROM t ORDER BY ts_rank_cd(to_tsvector('simple', name), to_tsquery('simple', 'red')) ASC",
       "unsupported: a text index on `name` does not exist. QL_CONTRACT §6: every Tier-1 predicate on an indexed "
       "field is answered index-side, so the predicate compiles to a filter that NAMES an index; without one there is "
       "nothing to name"},
      {"SELECT name FROM t ORDER BY emb <=> '[1,0,0]' DESC",
       "unsupported: ORDER BY <=> DESC: a vector order ascends by distance; the nearest is first"},
      {"SELECT name FROM t ORDER BY search_score() DESC",
       "refused: `search_score` is Tier 2 -- QL_CONTRACT §4.6: search_score() scores the search() predicate of its own "
       "statement; with no search() in the WHERE there is nothing to score, and a number with no predicate behind it "
       "would mean nothing."},
      {"SELECT name FROM t WHERE search(title, 'red') AND search(title, 'fruit') ORDER BY search_score() DESC",
       "refused: `search_score` is Tier 2 -- QL_CONTRACT §4.6: search_score() is the Score leaf of ONE search() predicate, "
       "and this statement writes more than one; there is no spelling that says which, so it is refused rather than "
       "bound to whichever compiled last."},
      {"SELECT name FROM t ORDER BY title * 2 DESC",
       "unsupported: `title` is TEXT: a Score leaf is numeric, and a text scalar is refused at prepare "
       "(`ScoreExpr::Scalar`, src/query/mod)"},
  };
  for (const auto& c : cases) {
    // The whole display text is compared, so rewording a refusal in the compiler means changing
    // the matching case here.
    EXPECT_EQ(error_of(c.sql), c.error) << c.sql;
  }
}


TEST_F(SelectRoad, CompiledSelectShapes) {
  // A constant FALSE conjunct is folded into LIMIT 0; the other filter stays.
  std::vector<std::string> notices;
  // The written LIMIT 10 is overridden by 0. The test also pins that the surviving `price = 1` is
  // still compiled, so one filter remains even though no row can come back.
  CompiledSelect s = select_of("SELECT name FROM t WHERE 1 = 0 AND price = 1 LIMIT 10", &notices);
  EXPECT_EQ(s.limit, std::optional<uint64_t>(0));
  EXPECT_EQ(s.filters.size(), 1u);
  EXPECT_EQ(notices, std::vector<std::string>{
                         "a constant FALSE predicate: the statement returns no rows, so it compiles to LIMIT 0 -- no "
                         "driver is stepped and no row is read"});
  s = select_of("SELECT name FROM t WHERE 1 = 1", &notices);
  // A constant TRUE conjunct leaves no trace: no filter, no limit and no notice. The empty notices
  // belong to this statement, because select_of replaced those of the previous one.
  EXPECT_TRUE(s.filters.empty());
  EXPECT_EQ(s.limit, std::nullopt);
  EXPECT_TRUE(notices.empty());

  // A top-level key range drives by the key; one under OR does not.
  EXPECT_EQ(select_of("SELECT name FROM t WHERE _key >= 'b'").driver.tag, compile::kDriveByKeyRange);
  // Under OR, a row with key 'a' and price 1 would qualify although it lies outside the range.
  // Walking only the keys from 'b' up would lose it, so the driver tag stays 0.
  EXPECT_EQ(select_of("SELECT name FROM t WHERE _key >= 'b' OR price = 1").driver.tag, 0u);

  // `*` lists the visible fields, `_key` may come twice and costs one notice;
  // a repeated column shares its slot.
  s = select_of("SELECT *, _key, _key AS k, price FROM t", &notices);
  // Eleven output columns are fed by eight input columns. The eight visible fields are each read
  // once, `_key` and its alias k are not stored fields and take no input slot, and the final price
  // reuses the slot that `*` already made.
  EXPECT_EQ(s.columns, (std::vector<std::string>{"name", "price", "r", "d", "ts", "title", "doc", "emb", "_key", "k",
                                                 "price"}));
  EXPECT_EQ(s.input_columns, (std::vector<std::string>{"name", "price", "r", "d", "ts", "title", "doc", "emb"}));
  // The number is a position in input_columns, not in the select list: name is 0 and price is 1,
  // so the eleventh output points back to slot 1.
  EXPECT_EQ(s.outputs.back(), (OutputValue{OutputValue::Kind::Column, 1}));
  EXPECT_EQ(notices, std::vector<std::string>{
                         "selecting `_key` costs one `get_by_id` per returned row: a page cannot project the reserved "
                         "field the external key lives in, so the key is fetched after the walk. `_id` is free"});
  EXPECT_EQ(s.row_function_notes,
            (std::vector<std::string>{"d -> ISO-8601 text (declared DATE, stored Int microseconds)",
                                      "ts -> ISO-8601 text (declared TIMESTAMPTZ, stored Int microseconds)"}));
  // The functions stand in field order, d before ts, and the lines below index them by that order.
  // The size check is fatal so that a shorter list ends the test instead of being read past its
  // end.
  ASSERT_EQ(s.functions.size(), 2u);
  // The flag decides whether a stored microsecond count prints as a date alone or with its time.
  // RowsEndToEnd shows both results for row 'a': '2024-03-01' and '2024-03-01T10:00:00Z'.
  EXPECT_TRUE(std::get<compile::CompiledRowExpr::TemporalText>(s.functions[0].node).date_only);
  EXPECT_FALSE(std::get<compile::CompiledRowExpr::TemporalText>(s.functions[1].node).date_only);

  // A ranking value is named by its alias, else "score".
  s = select_of("SELECT name, -price AS twice, -price FROM t ORDER BY -price DESC");
  // Both `-price` items repeat the ORDER BY expression, so they report the ranking value instead
  // of being computed as columns of their own. The aliased one keeps "twice" and the bare one
  // falls back to "score".
  EXPECT_EQ(s.columns, (std::vector<std::string>{"name", "twice", "score"}));
  EXPECT_EQ(s.outputs[1].kind, OutputValue::Kind::RankValue);

  // An aggregate item reaching the row compiler is refused.
  auto parsed = parse::parse_one("SELECT name, count(*) FROM t");
  ASSERT_TRUE(parsed);
  std::vector<std::string> none;
  // The context is built by hand so that compile_select can be called directly. Through
  // compile_sql a statement with count(*) goes to the aggregate compiler, and this refusal would
  // not be reached.
  compile::CompileCtx ctx(db(), {}, none, {}, nullptr);
  auto direct = compile::compile_select(ctx, *std::get<front::Statement::Select>(parsed->node).select);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().display(), "unsupported: count() in a select list that is not a folded answer");

  // FROM ALL is refused before any name is read.
  EXPECT_EQ(error_of("SELECT nothing_here FROM ALL"),
            "refused: `FROM ALL` is Tier 2 -- QL_CONTRACT §2: `FROM ALL` is the `CandidateDriver::Collections` "
            "concatenation driver -- every collection of the catalog in id order, each an ordinary bounded driver "
            "walk, with the resume key `(collection id, inner rank key)` and the collection id on every returned row. "
            "The driver is NOT built in this slice. What it needs and this slice does not have: a prepared query "
            "compiles its predicates against ONE collection (a `QueryFilter::Scalar` names an `IndexId`, and an "
            "`IndexId` belongs to a collection), so `FROM ALL` is one compiled plan per collection plus a refusal "
            "naming the collection whose index is missing -- not one plan over a wider driver. Refused rather than "
            "emulated as a loop of per-collection statements: that is N statements with N budgets and N cursors, "
            "which is neither one bounded walk nor one resumable one.");
}

// The compiled tree must keep the operands in the order they were written, with nothing folded or
// swapped. Both text-rank spellings must also produce the same tree.
TEST_F(SelectRoad, RankingExpressionsCompileAndLowerInWrittenShape) {
  for (const char* text_rank : {"ts_rank_cd(to_tsvector('simple', title), to_tsquery('simple', 'fruit'))",
                                "bm25(title, 'fruit')"}) {
    const CompiledSelect s = select_of(fmt::format(
        "SELECT name FROM t WHERE search(title, 'red') ORDER BY search_score() * 0.5 + {} DESC", text_rank));
    // The pointer is null when the order compiled to some other kind, so the check on the next
    // line has to be fatal before the pointer is used.
    const auto* rank = s.order.as<compile::SelectOrder::Rank>();
    ASSERT_TRUE(rank) << text_rank;
    std::string text;
    fmt_debug(rank->expr, text);
    const uint64_t title = index_id("title_text");
    // The same index id fills both places, since search_score() scores the search() on title and
    // the text rank also reads title. `search_score() * 0.5` becomes the Mul node, and the text
    // rank is added as the right operand of Add.
    EXPECT_EQ(text, fmt::format("Add(Mul(SearchScore({0}), Number(0.5)), TextRank({0}))", title)) << text_rank;
    EXPECT_TRUE(rank->descending);
  }

  // A vector distance in a ranking reaches the planner as a negated
  // similarity leaf, the left operand lowered first.
  const CompiledSelect v = select_of("SELECT name FROM t ORDER BY price - (emb <-> '[1,0,0]') ASC");
  const QueryOrder order = lower_select_order(v.order);
  // std::get throws when the variant holds another alternative, so a wrong tree shape ends the
  // test at the node where it differs. The expected shape is Sub(Scalar(price),
  // Neg(VectorSimilarity(emb))).
  const auto& score = std::get<QueryOrder::Score>(order.value);
  // ASC travels as a flag beside the expression. The Neg found below comes from the distance
  // itself and not from the direction of the sort.
  EXPECT_FALSE(score.descending);
  const auto& sub = std::get<engine::query::ScoreNode::Sub>(score.expr.value);
  EXPECT_EQ(std::get<engine::query::ScoreNode::Scalar>(sub.left->value).index, index_id("price_idx"));
  const auto& neg = std::get<engine::query::ScoreNode::Neg>(sub.right->value);
  const auto& leaf = std::get<engine::query::ScoreNode::VectorSimilarity>(neg.operand->value);
  EXPECT_EQ(leaf.index, index_id("emb_exact"));
  EXPECT_EQ(leaf.metric, engine::index::vector::VectorMetric::L2);
  EXPECT_EQ(leaf.vector, (std::vector<float>{1, 0, 0}));
}

// The expected text joins the values of a row with a comma and the rows with line breaks, and
// quotes text but not numbers. An empty string means no rows. `length(title)` is 12 for 'yellow
// fruit', and ordering by `_id` gives the insertion order a, b, c, d, with cherry's NULL in third
// place.
TEST_F(SelectRoad, RowsEndToEnd) {
  const struct {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT _key, price FROM t ORDER BY price DESC LIMIT 3", "'d', 40\n'a', 30\n'c', 20"},
      {"SELECT name FROM t WHERE price >= 20 ORDER BY price", "'cherry'\n'apple'\n'date'"},
      {"SELECT _key FROM t WHERE _key BETWEEN 'b' AND 'c'", "'b'\n'c'"},
      {"SELECT d, ts FROM t WHERE _key = 'a'", "'2024-03-01', '2024-03-01T10:00:00Z'"},
      {"SELECT upper(name), length(title) AS n FROM t WHERE price = 10", "'BANANA', 12"},
      {"SELECT r FROM t ORDER BY _id", "1.5\n2.5\nNULL\n0.5"},
      {"SELECT name FROM t WHERE 1 > 2 AND price = 10", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::select_text(db(), c.sql), c.rows) << c.sql;
}

// A distance in the select list answers what its operator means: `<->`
// the Euclidean distance (the engine ranks by its square, which orders
// alike), `<=>` one minus the cosine, `<#>` the negative inner product; and
// a ranking expression combines that distance.
TEST_F(SelectRoad, VectorDistancesAnswerWhatTheirOperatorsMean) {
  // The fixture inserts no embeddings, so this test supplies them. Against [1,0,0] the Euclidean
  // distances are 5 for a, 2 for b, 1 for c and about 2.06 for d. A squared distance returned by
  // mistake would read 25 for a, far outside the tolerance.
  const std::vector<std::pair<const char*, std::vector<double>>> stored = {
      {"a", {1, 3, 4}}, {"b", {1, 0, 2}}, {"c", {2, 0, 0}}, {"d", {-1, 0.5, 0}}};
  for (const auto& [key, v] : stored) {
    // "rows 1" shows that the key matched exactly one row. The check is fatal because a row left
    // without a vector would make the later comparisons meaningless.
    ASSERT_EQ(testing::run_write_sql(db(), fmt::format("UPDATE t SET emb = '[{}]' WHERE _key = '{}'",
                                                       fmt::join(v, ","), key)),
              "rows 1");
  }
  const std::vector<double> q = {1, 0, 0};
  const auto dot = [&](const std::vector<double>& v) { return v[0] * q[0] + v[1] * q[1] + v[2] * q[2]; };
  // The cosine case divides by this length, so no stored vector and no query vector may be all
  // zeros.
  const auto norm = [](const std::vector<double>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  const auto euclid = [&](const std::vector<double>& v) {
    return std::hypot(v[0] - q[0], v[1] - q[1], v[2] - q[2]);
  };
  const struct {
    const char* op;
    // The lambdas have different types, and std::function gives them a common one so they can
    // share a table. They refer to locals of this test by reference, and those outlive the loops.
    std::function<double(const std::vector<double>&)> meaning;
  } operators[] = {
      {"<->", euclid},
      {"<=>", [&](const std::vector<double>& v) { return 1 - dot(v) / (norm(q) * norm(v)); }},
      {"<#>", [&](const std::vector<double>& v) { return -dot(v); }},
  };
  // Repeats the prices inserted by the fixture constructor; the two must be changed together.
  const std::map<std::string, int64_t> price = {{"a", 30}, {"b", 10}, {"c", 20}, {"d", 40}};
  for (const auto& o : operators) {
    // Each operator runs twice, once alone and once inside an arithmetic ranking. For row a under
    // `<->` the second run expects 30 - 5 = 25.
    for (const bool expression : {false, true}) {
      // A ranking expression: the price less the distance.
      const std::string rank = expression ? fmt::format("(price - (emb {} '[1,0,0]'))", o.op)
                                          : fmt::format("emb {} '[1,0,0]'", o.op);
      // The same text fills the select item and the ORDER BY, so the value returned is the one the
      // rows were ranked by. No direction is written, so the order ascends.
      const std::string sql = fmt::format("SELECT _key, {0} AS d FROM t ORDER BY {0}", rank);
      SCOPED_TRACE(sql);
      std::vector<std::pair<double, std::string>> expected;
      for (const auto& [key, v] : stored) {
        // The value comes first in the pair and the key second, so sorting the pairs sorts by
        // value and settles equal values by key.
        expected.emplace_back(expression ? static_cast<double>(price.at(key)) - o.meaning(v) : o.meaning(v), key);
      }
      // Ties do occur: under `<#>` rows a and b both give -1. The expected list then puts a before
      // b, so the engine must return equal ranks in that order too, which is also the order in
      // which the rows were inserted.
      std::ranges::sort(expected);
      const CompiledSelect select = select_of(sql);
      auto rows = testing::select_rows(db(), select);
      ASSERT_TRUE(rows) << rows.error();
      // Fatal, because the loop below indexes both lists with the same counter.
      ASSERT_EQ(rows->size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*rows)[i].values.at(0), value::RowValue::text(expected[i].second)) << i;
        const auto& d = (*rows)[i].values.at(1);
        // The kind is confirmed before as_float reads the value, so a wrongly typed result is
        // reported as such. Here even a whole-number distance must come back as a Float.
        ASSERT_EQ(d.kind(), value::RowValue::Kind::Float) << i;
        // The vector components are small whole numbers and halves, which a 32-bit float holds
        // exactly. Storing them adds no error, and the tolerance only has to cover the rounding of
        // roots and divisions.
        EXPECT_NEAR(d.as_float(), expected[i].first, 1e-12) << expected[i].second;
      }
    }
  }
}

TEST_F(SelectRoad, ProjectionOfOneRow) {
  using engine::query::rank::OutputRow;
  // The list mixes the different sources of a value: a key that needs a lookup, a field read
  // twice, the entity id and a computed column. Only doc and name need stored fields, in that
  // order, and the row built below must list its fields the same way.
  const CompiledSelect s = select_of("SELECT _key, doc, doc AS again, _id, upper(name) FROM t");
  // The fixture holds only four rows, so this id in the collection stands for a row that was
  // returned by a walk and is gone by the time its key is looked up.
  const engine::store::EntityId gone{999'999, {t}};
  // 2^63 is one more than the largest signed 64-bit integer, so it cannot become an Int and is
  // expected as a Float. A double holds that power of two exactly, which is why the check below
  // can use plain equality.
  OutputRow row{gone, {{"doc", JsonValue(uint64_t{1} << 63)}, {"name", JsonValue("x")}}, OutputRow::Entity{}};
  auto projected = must(project_row(s, db(), row));
  ASSERT_EQ(projected.values.size(), 5u);
  EXPECT_EQ(projected.values[0], value::RowValue::missing());  // the stored row vanished
  EXPECT_EQ(projected.values[1], value::RowValue::floating(9223372036854775808.0));
  // `doc AS again` reads the same input slot as `doc`, so both outputs must carry the same
  // converted number.
  EXPECT_EQ(projected.values[2], projected.values[1]);
  EXPECT_EQ(projected.values[3], value::RowValue::id(gone));
  EXPECT_EQ(projected.values[4], value::RowValue::text("X"));
  EXPECT_EQ(projected.entity, gone);

  // A computed column that fails fails the whole row.
  row.fields[1].value = JsonValue::object();
  // The name field now holds a JSON object, which upper() cannot take. The doc value beside it is
  // still good, yet no partial row comes back.
  auto failed = project_row(s, db(), row);
  ASSERT_FALSE(failed);
  // Only the first ten characters, the error's category, are compared, so the rest of the message
  // may change freely.
  EXPECT_EQ(failed.error().display().substr(0, 10), "parameter:");

  // `_id` alone needs no stored field: the vanished row still answers.
  const CompiledSelect id_only = select_of("SELECT _id FROM t");
  // With no input columns, the row below can be passed with an empty field list and still be
  // complete.
  EXPECT_TRUE(id_only.input_columns.empty());
  EXPECT_EQ(must(project_row(id_only, db(), OutputRow{gone, {}, OutputRow::Entity{}})).values,
            std::vector<value::RowValue>{value::RowValue::id(gone)});

  // A field past the end of the row reads as Missing.
  row.fields.resize(1);
  const CompiledSelect plain = select_of("SELECT doc, name FROM t");
  // After the resize only doc is left in the row, while name is compiled to slot 1. Reading that
  // slot must give Missing and not go past the end of the list.
  EXPECT_EQ(must(project_row(plain, db(), row)).values[1], value::RowValue::missing());
}

// The vector index is chosen at each run: exact unless SET LOCAL asks for
// the shortlist and an approximate index exists; an approximate index alone
// runs with ef 100.
TEST_F(SelectRoad, VectorOrderChoosesItsIndexAtEachRun) {
  // A case creates its table and indexes only if the table is not there yet. Both vb cases share
  // one table and differ only in the setting, so the difference in their results comes from the
  // setting alone.
  const struct {
    const char* table;
    std::vector<const char*> indexes;
    std::optional<uint64_t> ef;
    const char* notice;  // "" for none
    const char* order;   // "exact", "approximate N", or the error
  } cases[] = {
      {"vb", {"exact", "vamana"}, std::nullopt, "", "exact"},
      {"vb", {"exact", "vamana"}, 40,
       "ORDER BY a vector distance on `emb` is APPROXIMATE (ef=40): the vamana graph index answers it, and the "
       "shortlist bounds the whole result set of this prepared query",
       "approximate 40"},
      {"vq", {"quantized"}, std::nullopt,
       "ORDER BY a vector distance on `emb` is APPROXIMATE (ef=100): the quantized index answers it, and the "
       "shortlist bounds the whole result set of this prepared query",
       "approximate 100"},
      {"ve", {"exact"}, 40,
       "SET LOCAL ef_search = 40 was seen but `emb` has only an exact vector index; the answer is exact and the "
       "shortlist bound is unused",
       "exact"},
      {"vn", {}, std::nullopt, "",
       "unsupported: no vector index on `emb`: a vector order names the exact family (page-order sidecar scan), the "
       "quantized one (compact scan then f32 rerank) or the vamana graph (a walk of the nodes the search list "
       "reaches, then the same f32 rerank). `CREATE INDEX i ON t USING exact (emb)`, `USING quantized (emb)` or "
       "`USING vamana (emb)`; docs/lang/INDEX_CONTRACT.md says why this one is not automatic"},
  };
  // The table name decides which setup is used, so a new case that names an existing table has its
  // own index list ignored.
  for (const auto& c : cases) {
    if (!must(db().resolve_collection("public", c.table))) {
      ASSERT_EQ(testing::run_write_sql(db(), fmt::format("CREATE TABLE {} (emb VECTOR(3)) WITH (index: none)", c.table)),
                "rows 0");
      for (const char* family : c.indexes) {
        ASSERT_EQ(testing::run_write_sql(db(), fmt::format("CREATE INDEX {0}_{1} ON {0} USING {1} (emb)", c.table, family)),
                  "rows 0");
      }
    }
    // The scope has to be in place before compiling, because the notice depends on the setting,
    // and must last through the lowering below, which reads it again. It ends with the iteration,
    // also when `continue` leaves early.
    SelectRoadEfScope scope(c.ef);
    auto compiled = testing::compile_sql(db(), fmt::format("SELECT _id FROM {} ORDER BY emb <=> '[1,0,0]'", c.table));
    if (!compiled) {
      EXPECT_EQ(compiled.error(), c.order) << c.table;
      continue;
    }
    // An empty string in the table stands for no notice at all, so it is turned into an empty
    // list. A list holding one empty string would not compare equal.
    EXPECT_EQ(compiled->notices, std::string_view(c.notice).empty() ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{c.notice})
        << c.table;
    const QueryOrder order = lower_select_order(std::get<CompiledSelect>(compiled->statement.payload).order);
    std::string got = "exact";
    // An order of another kind leaves the text as "exact". When the order is approximate its ef is
    // added, which tells the requested 40 from the default 100.
    if (const auto* a = std::get_if<QueryOrder::ApproximateVector>(&order.value)) got = fmt::format("approximate {}", a->ef);
    EXPECT_EQ(got, c.order) << c.table;
  }

  // A compiled statement reads the setting again when it runs.
  const CompiledSelect prepared = select_of("SELECT _key FROM vb ORDER BY emb <=> '[1,0,0]'");
  // The scopes of the loop have ended, so the slot is empty here and vb answers from its exact
  // index although it also has a vamana one.
  EXPECT_TRUE(std::holds_alternative<QueryOrder::ExactVector>(lower_select_order(prepared.order).value));
  {
    SelectRoadEfScope scope(64);
    // The same compiled order is lowered again without recompiling. Only the thread's setting has
    // changed, and it alone moves the query to the approximate index with ef 64.
    EXPECT_EQ(std::get<QueryOrder::ApproximateVector>(lower_select_order(prepared.order).value).ef, 64u);
  }
  // Once the scope has ended, the statement goes back to the exact index, so the earlier lowering
  // left nothing behind in it.
  EXPECT_TRUE(std::holds_alternative<QueryOrder::ExactVector>(lower_select_order(prepared.order).value));

  // An index still building does not count.
  for (const auto& index : must(db().index_registry(*must(db().resolve_collection("public", "ve"))))) {
    // The loop hands out read-only descriptors, so each is copied, marked as building and written
    // back. With ve's indexes all in that state, a vector order is refused as if there were none.
    auto building = index;
    building.lifecycle = {engine::catalog::IndexState::Building, 0};
    must(db().write_index_descriptor(building));
  }
  EXPECT_EQ(error_of("SELECT _key FROM ve ORDER BY emb <-> '[1,0,0]'").substr(0, 40),
            "unsupported: no vector index on `emb`: a");

  // A vector leaf of a ranking expression reads the exact index only.
  EXPECT_EQ(error_of("SELECT _key FROM vq ORDER BY (emb <-> '[1,0,0]') * 2").substr(0, 59),
            "unsupported: an exact vector index on `emb` does not exist.");
}

// A folded statement's compiled form, in short: the key, the accumulators,
// the HAVING tests and the order of the groups; or the error's display.
std::string select_road_aggregate(SelectRoad& road, std::string_view sql,
                                  std::expected<testing::CompiledSql, std::string> compiled) {
  // Returning the error text lets one table of cases list refusals and compiled shapes side by
  // side.
  if (!compiled) return compiled.error();
  const auto* a = std::get_if<CompiledAggregate>(&compiled->statement.payload);
  if (!a) return "row select";
  (void)road;
  (void)sql;
  std::string out = std::visit(Overloaded{
                                   [](const compile::GroupKey::None&) { return std::string("key none"); },
                                   [](const compile::GroupKey::Index& k) { return "key index " + k.column; },
                                   [](const compile::GroupKey::Column& k) { return "key column " + k.column; },
                                   [](const compile::GroupKey::Divided& k) {
                                     return fmt::format("key {} / {}", k.column, k.divisor);
                                   },
                               },
                               a->group_key.value);
  // The accumulator count shows whether equal aggregates are shared. `sum(price)` in both the
  // select list and HAVING gives "1 acc", and the HAVING test then refers to accumulator 0.
  out += fmt::format("; {} acc; columns {}", a->accumulators.size(), fmt::join(a->columns, ","));
  for (const auto& h : a->having) out += fmt::format("; having acc {} {}", h.accumulator, h.value);
  // Ordering by the group key adds nothing here, because the groups already arrive in that order.
  // Only an order by accumulator is printed.
  if (a->order_by_accumulator) out += fmt::format("; by acc {}{}", a->order_accumulator, a->descending ? " desc" : "");
  return out;
}

// Two cases need care when the fixture changes. `DISTINCT title` groups by column because title
// has a text index but no scalar one. `ORDER BY count` finds the unaliased count(*) by its default
// column name, and since min(r) is accumulator 0, it orders by accumulator 1.
TEST_F(SelectRoad, AggregateCompilation) {
  const struct {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT name FROM t", "row select"},
      {"SELECT count(*) FROM t HAVING count(*) > 1", "key none; 1 acc; columns count; having acc 0 1"},
      {"SELECT DISTINCT name FROM t", "key index name; 0 acc; columns name"},
      {"SELECT DISTINCT title FROM t", "key column title; 0 acc; columns title"},
      {"SELECT DISTINCT name, price FROM t",
       "refused: `DISTINCT <two columns>` is Tier 3 -- QL_CONTRACT §4.7: DISTINCT is a group with no accumulators, "
       "and GROUP BY takes ONE key; a composite key has no atomic."},
      {"SELECT price / 100, count(*) FROM t GROUP BY price / 100", "key price / 100; 1 acc; columns price,count"},
      {"SELECT count(*) FROM t GROUP BY r / 100",
       "refused: `GROUP BY <expression>` is Tier 2 -- QL_CONTRACT §4.7: `GROUP BY col / n` is accepted only when it "
       "can be computed INDEX-SIDE from the posting -- an Int scalar index on the column, whose own order the "
       "truncating division is monotone in. Without one, write `GROUP BY col` with a range filter instead; an "
       "expression folded over rows would be a scan wearing a group key's clothes."},
      {"SELECT name, count(*) FROM t GROUP BY price",
       "unsupported: `name` is not the GROUP BY key `price`: a statement that folds rows can only report the key it "
       "grouped by"},
      {"SELECT name FROM t HAVING count(*) > 1",
       "unsupported: `name` is neither an aggregate nor a GROUP BY key: a statement that folds rows can only report "
       "what is the same for every row of a group"},
      {"SELECT name, sum(price) FROM t GROUP BY name HAVING sum(price) > 3",
       "key index name; 1 acc; columns name,sum; having acc 0 3"},
      {"SELECT name, count(*) AS n FROM t GROUP BY name ORDER BY n DESC",
       "key index name; 1 acc; columns name,n; by acc 0 desc"},
      {"SELECT name, min(r), count(*) FROM t GROUP BY name ORDER BY count",
       "key index name; 2 acc; columns name,min,count; by acc 1"},
      {"SELECT name, count(*) FROM t GROUP BY name ORDER BY name", "key index name; 1 acc; columns name,count"},
      {"SELECT name, count(*) FROM t GROUP BY name ORDER BY name DESC",
       "unsupported: ORDER BY <group key> DESC: the groups arrive in the driving index's own ASCENDING order, and "
       "reversing them would mean holding every group to turn it round -- which is the hashed shape's sort, and it "
       "sorts by an accumulator, not by the key"},
      {"SELECT name, count(*) FROM t GROUP BY name HAVING max(title) > 3",
       "unsupported: HAVING max(title) compares numbers, and this accumulator's value is text"},
      {"SELECT sum(*) FROM t", "unsupported: sum(*) is not a function: only count(*) counts rows without reading a column"},
      {"SELECT avg(title) FROM t", "unsupported: avg(title): sum and avg take a numeric column"},
      {"SELECT count(*) FROM ALL",
       "unsupported: an aggregate over FROM ALL: the aggregate atomic folds the candidates of ONE collection's plan"},
  };
  // The SQL is compiled here and the result passed in, and the helper only describes it. A refusal
  // and a compiled form go through the same comparison.
  for (const auto& c : cases) EXPECT_EQ(select_road_aggregate(*this, c.sql, compiled(c.sql)), c.expected) << c.sql;

  // A divided key needs the Int column's index ready.
  auto price = must(db().index_descriptor(index_id("price_idx")));
  // This must come after the loop, because the `price / 100` case above needs the index ready. The
  // refusal is then the one that `r / 100` gets for not being an Int column.
  price.lifecycle = {engine::catalog::IndexState::Building, 0};
  must(db().write_index_descriptor(price));
  EXPECT_EQ(error_of("SELECT count(*) FROM t GROUP BY price / 100").substr(0, 44),
            "refused: `GROUP BY <expression>` is Tier 2 -");
}

// Admission reads the compiled aggregate: its shape is chosen from what
// the compiler recorded, and a refusal never reaches the executor loop.
TEST_F(SelectRoad, CompiledAggregatesAreAdmitted) {
  namespace agg = engine::query::aggregate;
  const struct {
    const char* sql;
    const char* admitted;  // the shape, or the refusal
  } cases[] = {
      {"SELECT count(*) FROM t", "count-only"},
      {"SELECT name, count(*) FROM t GROUP BY name", "key index"},
      {"SELECT title, count(*) FROM t GROUP BY title", "key field title"},
      {"SELECT price / 10, sum(price) FROM t GROUP BY price / 10 HAVING sum(price) > 3", "key divided 10"},
      {"SELECT name, count(*) AS n FROM t GROUP BY name ORDER BY n DESC LIMIT 2", "key index"},
  };
  for (const auto& c : cases) {
    auto compiled = testing::compile_sql(db(), c.sql);
    ASSERT_TRUE(compiled) << c.sql << ": " << compiled.error();
    const auto& aggregate = std::get<CompiledAggregate>(compiled->statement.payload);
    // Counted afresh for each statement, so the check after admission can require that the
    // callback ran exactly once.
    int loops = 0;
    auto admitted = with_admitted_aggregate(db(), aggregate, [&](agg::AggregatePlan& plan) -> LangResult<std::string> {
      ++loops;
      // Tested before the key, since a count-only plan answers without grouping and has no key to
      // describe.
      if (plan.count_only) return std::string("count-only");
      // The key is read from the request built from the same compiled aggregate, while the plan
      // only tells whether the count-only shape was chosen.
      return std::visit(Overloaded{
                            [](const agg::GroupKeySpec::None&) { return std::string("no key"); },
                            [](const agg::GroupKeySpec::Index&) { return std::string("key index"); },
                            [](const agg::GroupKeySpec::Field& f) { return "key field " + f.name; },
                            [](const agg::GroupKeySpec::Divided& d) { return fmt::format("key divided {}", d.divisor); },
                        },
                        aggregate_request(aggregate, {}).group_key.value);
    });
    ASSERT_TRUE(admitted) << c.sql << ": " << admitted.error().display();
    EXPECT_EQ(*admitted, c.admitted) << c.sql;
    EXPECT_EQ(loops, 1);
  }

  // The request carries the order, the limit and HAVING as compiled.
  auto compiled = testing::compile_sql(db(), "SELECT name, count(*) AS n FROM t GROUP BY name HAVING count(*) >= 2 "
                                             "ORDER BY n DESC LIMIT 2");
  ASSERT_TRUE(compiled);
  // The empty second argument is enough because these statements take no parameters.
  const auto request = aggregate_request(std::get<CompiledAggregate>(compiled->statement.payload), {});
  EXPECT_EQ(request.group_order.kind, agg::GroupOrder::Kind::Accumulator);
  EXPECT_TRUE(request.group_order.descending);
  EXPECT_EQ(request.group_limit, std::optional<uint64_t>(2));
  ASSERT_EQ(request.having.size(), 1u);
  EXPECT_EQ(request.having[0].comparison, agg::HavingComparison::Ge);
  // The literal is written as the integer 2 but HAVING compares numbers as floating point, so the
  // request holds 2.0.
  EXPECT_EQ(request.having[0].value, 2.0);
  // count(*) is written in the select list and in HAVING, and ORDER BY reaches it through the
  // alias n. All three share one accumulator.
  ASSERT_EQ(request.accumulators.size(), 1u);
  EXPECT_EQ(request.accumulators[0].function, agg::AggregateFunction::CountStar);

  // A refusal of admission is a LangError and the loop never runs.
  auto refused = testing::compile_sql(db(), "SELECT count(*) FROM t");
  ASSERT_TRUE(refused);
  auto many = std::get<CompiledAggregate>(refused->statement.payload);
  // Seventeen is one more than the limit of 16. The added entries are copies of a valid count(*),
  // so the number of accumulators is the only thing wrong with the request.
  many.accumulators.resize(17, many.accumulators.front());
  int loops = 0;
  // The callback would count its own run, so a zero afterwards shows that the refusal came before
  // it was called.
  auto failed = with_admitted_aggregate(db(), many, [&](agg::AggregatePlan&) -> LangResult<int> { return ++loops; });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("an aggregate has more than 16 accumulators"), std::string::npos)
      << failed.error().display();
  EXPECT_EQ(loops, 0);
}

// Folded SELECTs answer end to end, one row per group in select-list order.
TEST_F(SelectRoad, AggregateRowsEndToEnd) {
  // With prices 30, 10, 20 and 40, dividing by 20 truncates to bands 1, 0, 1 and 2, so band 1
  // counts two rows. An ungrouped aggregate over no rows still returns one row, with a NULL
  // maximum and a count of 0. HAVING drops banana, whose sum is 10. Cherry's NULL date forms a
  // group of its own and comes first.
  const struct {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT count(*), sum(price), min(price), max(price), avg(price) FROM t", "4, 100, 10, 40, 25"},
      {"SELECT max(price), count(*) FROM t WHERE price > 100", "NULL, 0"},
      {"SELECT price / 20 AS band, count(*) AS n FROM t GROUP BY price / 20", "0, 1\n1, 2\n2, 1"},
      {"SELECT name, sum(price) AS s FROM t GROUP BY name HAVING sum(price) > 15 ORDER BY s DESC",
       "'date', 40\n'apple', 30\n'cherry', 20"},
      {"SELECT DISTINCT d FROM t", "NULL\n'2023-12-31'\n'2024-02-29'\n'2024-03-01'"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::select_text(db(), c.sql), c.rows) << c.sql;
}

}  // namespace
}  // namespace dravino::lang::lower

// Statement compilation and the WHERE compiler against a real catalog: the
// statement clock, dispatch, index lookup through the per-statement
// registry, every leaf a predicate compiles to with its re-bind entries,
// fold notes, and the errors that end a compilation.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <map>

#include "core/engine/database/database.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/compile_statement.h"
#include "lang/compile/where.h"
#include "lang/debug_render.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_statement.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::lang::compile {
namespace {

using engine::catalog::IndexState;
using engine::store::Kind;
using testing::must;
using value::ParamValue;

front::Statement parsed(std::string_view text) {
  auto statement = parse::parse_one(text);
  if (!statement) throw std::runtime_error(statement.error().display());
  return std::move(*statement);
}

// Reads 1000, 2000, ... microseconds, counting its readings.
class SteppingClock final : public engine::database::Clock {
 public:
  explicit SteppingClock(int64_t start) : next_(start) {}
  int64_t now_unix_seconds() const override { return now_unix_micros() / 1'000'000; }
  int64_t now_unix_micros() const override {
    ++reads;
    return next_.fetch_add(1000);
  }
  mutable std::atomic<int> reads = 0;

 private:
  mutable std::atomic<int64_t> next_;
};

class WhereCompile : public ::testing::Test {
 protected:
  WhereCompile() {
    engine::database::CollectionDefinition definition;
    definition.fields = {{"n", Kind::Int},     {"price", Kind::Real}, {"x", Kind::Int},     {"name", Kind::Text},
                         {"flag", Kind::Bool}, {"ts", Kind::Int},     {"day", Kind::Text},  {"plain", Kind::Int},
                         {"body", Kind::Text}, {"title", Kind::Text}};
    definition.declared_types = {{"ts", "TIMESTAMP"}, {"day", "DATE"}};
    t = must(fixture.db().create_collection("public", "t", definition));
    for (const char* column : {"n", "price", "x", "name", "flag", "ts", "day"}) {
      const Kind kind = column == std::string_view("price") ? Kind::Real
                        : column == std::string_view("name") || column == std::string_view("day") ? Kind::Text
                        : column == std::string_view("flag") ? Kind::Bool
                                                              : Kind::Int;
      ids[column] = ready(fixture.add_scalar_index(t, fmt::format("{}_idx", column), column, kind));
    }
    testing::TextTable text([this]() -> engine::database::Database& { return fixture.db(); }, t);
    ids["body"] = text.add_index("body_text", "body");
    text.set_ready(ids["body"]);
  }

  uint64_t set_state(uint64_t index, IndexState state) {
    auto d = must(fixture.db().index_descriptor(index));
    d.lifecycle = {state, 0};
    must(fixture.db().write_index_descriptor(d));
    return index;
  }
  uint64_t ready(uint64_t index) { return set_state(index, IndexState::Ready); }

  static std::vector<sql::WhereExpr> conjuncts(std::string_view where) {
    auto parsed = parse::parse_one(fmt::format("SELECT * FROM t WHERE {}", where));
    EXPECT_TRUE(parsed) << parsed.error().display();
    return std::get<front::Statement::Select>(parsed->node).select->conjuncts;
  }

  // The compiled conjuncts joined by "; ", or the first error's display.
  std::string compile_in(CompileCtx& ctx, std::string_view where) {
    std::string out;
    for (const auto& conjunct : conjuncts(where)) {
      auto compiled = compile_where(ctx, t, conjunct);
      if (!compiled) return compiled.error().display();
      if (!out.empty()) out += "; ";
      fmt_debug(*compiled, out);
    }
    return out;
  }

  std::string compile(std::string_view where, std::vector<ParamValue> params = {}) {
    CompileCtx ctx(fixture.db(), params, notices, {}, nullptr);
    std::string out = compile_in(ctx, where);
    fold_notes = ctx.fold_notes;
    search_record = ctx.search_record;
    return out;
  }

  // `pattern` with the index ids filled in: {n}, {price}, ...
  std::string with_ids(std::string_view pattern) {
    return fmt::format(fmt::runtime(pattern), fmt::arg("n", ids["n"]), fmt::arg("price", ids["price"]),
                       fmt::arg("x", ids["x"]), fmt::arg("name", ids["name"]), fmt::arg("flag", ids["flag"]),
                       fmt::arg("ts", ids["ts"]), fmt::arg("day", ids["day"]), fmt::arg("body", ids["body"]));
  }

  testing::CatalogFixture fixture;
  uint32_t t = 0;
  std::map<std::string, uint64_t> ids;
  std::vector<std::string> notices;
  std::vector<std::string> fold_notes;
  SearchRecord search_record;
};

constexpr std::string_view kNoIndexTail =
    " does not exist. QL_CONTRACT §6: every Tier-1 predicate on an indexed field is answered index-side, so the "
    "predicate compiles to a filter that NAMES an index; without one there is nothing to name";

TEST_F(WhereCompile, LeavesOfEachPredicateForm) {
  const std::vector<ParamValue> one = {ParamValue(int64_t{7})};
  const std::vector<ParamValue> key = {ParamValue(std::string("k"))};
  struct Case {
    std::string_view where;
    std::vector<ParamValue> params;
    std::string_view expected;
  };
  const Case cases[] = {
      {"n > $1", one, "Scalar({n}, Range(Excluded(Int(7)), Unbounded), [Param(1) lower])"},
      {"n <= $1", one, "Scalar({n}, Range(Unbounded, Included(Int(7))), [Param(1) upper])"},
      {"n = $1", one, "Scalar({n}, Equal(Int(7)), [Param(1) both])"},
      {"n < 3", {}, "Scalar({n}, Range(Unbounded, Excluded(Int(3))), [])"},
      {"n >= -3", {}, "Scalar({n}, Range(Included(Int(-3)), Unbounded), [])"},
      {"price <> 5", {}, "Not(Scalar({price}, Equal(Real(5.0)), []))"},
      {"name = 'a'", {}, "Scalar({name}, Equal(Text(\"a\")), [])"},
      {"flag = TRUE", {}, "Scalar({flag}, Equal(Bool(true)), [])"},
      {"n BETWEEN 5 AND $1", one, "Scalar({n}, Range(Included(Int(5)), Included(Int(7))), [Param(1) upper])"},
      {"n BETWEEN 9 AND 1", {}, "Scalar({n}, Range(Included(Int(9)), Included(Int(1))), [])"},
      {"x IN (1)", {}, "Scalar({x}, Equal(Int(1)), [])"},
      {"x IN (1, $1)", one, "Or[Scalar({x}, Equal(Int(1)), []), Scalar({x}, Equal(Int(7)), [Param(1) both])]"},
      {"x NOT IN (1, 2)", {}, "Not(Or[Scalar({x}, Equal(Int(1)), []), Scalar({x}, Equal(Int(2)), [])])"},
      {"x IS NULL", {}, "Scalar({x}, IsNull, [])"},
      {"x IS NOT NULL", {}, "Not(Scalar({x}, IsNull, []))"},
      {"x IS MISSING", {}, "Scalar({x}, IsMissing, [])"},
      {"_key = $1", key, "Key(Included(\"k\"), Included(\"k\"), [Param(1) lower, Param(1) upper])"},
      {"_key > $1", key, "Key(Excluded(\"k\"), Unbounded, [Param(1) lower])"},
      {"_key <= $1", key, "Key(Unbounded, Included(\"k\"), [Param(1) upper])"},
      {"_key > 'a'", {}, "Key(Excluded(\"a\"), Unbounded, [])"},
      {"_key <> 'a'", {}, "Not(Key(Included(\"a\"), Included(\"a\"), []))"},
      {"_key BETWEEN 'a' AND $1", key, "Key(Included(\"a\"), Included(\"k\"), [Param(1) upper])"},
      {"_key IN ('a')", {}, "Key(Included(\"a\"), Included(\"a\"), [])"},
      {"_key IN ('a', 'b')", {},
       "Or[Key(Included(\"a\"), Included(\"a\"), []), Key(Included(\"b\"), Included(\"b\"), [])]"},
      {"ts = 1704067200000000", {}, "Scalar({ts}, Equal(Int(1704067200000000)), [])"},
      // Only an Int column holds dates: a TEXT column declared DATE compares as text.
      {"day = '2024-01-01'", {}, "Scalar({day}, Equal(Text(\"2024-01-01\")), [])"},
      {"NOT (n > 1 AND x < 2)", {},
       "Not(And[Scalar({n}, Range(Excluded(Int(1)), Unbounded), []), Scalar({x}, Range(Unbounded, Excluded(Int(2))), "
       "[])])"},
      {"NOT NOT n = 1", {}, "Not(Not(Scalar({n}, Equal(Int(1)), [])))"},
      {"n = 1 AND (x = 1 OR name = 'a')", {},
       "Scalar({n}, Equal(Int(1)), []); Or[Scalar({x}, Equal(Int(1)), []), Scalar({name}, Equal(Text(\"a\")), [])]"},
      {"to_tsvector('simple', body) @@ to_tsquery('simple', 'cat & dog')", {}, "Text({body}, All \"cat dog\")"},
      {"to_tsvector('simple', body) @@ to_tsquery('simple', ' ! cat ')", {}, "Not(Text({body}, Any \"cat\"))"},
      {"to_tsvector('simple', body) @@ to_tsquery('simple', $1)", key, "Text({body}, Any \"k\", rebind)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compile(c.where, c.params), with_ids(c.expected)) << c.where;
    EXPECT_TRUE(fold_notes.empty()) << c.where;
  }
}

TEST_F(WhereCompile, ErrorsEndTheCompilation) {
  struct Case {
    std::string_view where;
    std::string expected;
  };
  const Case cases[] = {
      {"z > 1", "engine: no column `z` in this collection"},
      {"plain > 1", fmt::format("unsupported: a scalar index on `plain`{}", kNoIndexTail)},
      {"plain IS NULL", fmt::format("unsupported: a scalar index on `plain`{}", kNoIndexTail)},
      {"to_tsvector('simple', title) @@ to_tsquery('simple', 'cat')",
       fmt::format("unsupported: a text index on `title`{}", kNoIndexTail)},
      // The second child's error, though the third fails too.
      {"n = 1 OR z = 1 OR plain = 1", "engine: no column `z` in this collection"},
      {"n = 1.5", "parameter: `n` is INT and 1.5 is not a whole number"},
      {"n > $2", "parameter: $2 is not bound; 0 parameter(s) were given"},
      {"_key = 5", "parameter: expected text, found 5"},
      {"1 = 1", "unsupported: `true` as a whole predicate over a stored collection: a constant admits or rejects every "
               "row and there is no driver that answers that without walking the collection. The shape is accepted "
               "over the catalog views (`pg_catalog.*`, `information_schema.*`, `db_*`), whose rows are a bounded "
               "list built at prepare -- which is where a driver's `WHERE 1<>1` column probe is aimed"},
      {"1 <> 1", "unsupported: `false` as a whole predicate over a stored collection: a constant admits or rejects "
                 "every row and there is no driver that answers that without walking the collection. The shape is "
                 "accepted over the catalog views (`pg_catalog.*`, `information_schema.*`, `db_*`), whose rows are a "
                 "bounded list built at prepare -- which is where a driver's `WHERE 1<>1` column probe is aimed"},
      {"ts = '2024-01-01'", "unsupported: a date/time comparison on `ts` is not compiled by this build yet"},
      {"ts BETWEEN '2024-01-01' AND '2024-02-01'", "unsupported: a date/time range on `ts` is not compiled by this build yet"},
      {"_key IN (SELECT name FROM t)", "unsupported: a semi-join over `t` is not compiled by this build yet"},
      {"to_tsvector('simple', body) @@ to_tsquery('simple', '!cat & dog')",
       "refused: `tsquery !` is Tier 2 -- QL_CONTRACT §4.6: a tsquery `!` inside a larger tsquery is a boolean TREE "
       "over one index's postings; the Tier-1 spelling is `!term` alone, which is NOT over the text set."},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.where), c.expected) << c.where;
}

TEST_F(WhereCompile, IndexLookupSeesReadyIndexesOfOneRegistryPerStatement) {
  const uint64_t building = fixture.add_scalar_index(t, "plain_building", "plain", Kind::Int);
  const std::string still_building =
      "engine: a scalar index on `plain` is still building; run it to READY before a query can use it";
  EXPECT_EQ(compile("plain = 1"), still_building);

  // The registry is read once per statement: an index made ready while the
  // statement compiles is not seen by it, and is by the next one.
  std::vector<ParamValue> none;
  CompileCtx ctx(fixture.db(), none, notices, {}, nullptr);
  EXPECT_EQ(compile_in(ctx, "n = 1"), with_ids("Scalar({n}, Equal(Int(1)), [])"));
  ready(building);
  EXPECT_EQ(compile_in(ctx, "plain = 1"), still_building);
  EXPECT_EQ(compile("plain = 1"), fmt::format("Scalar({}, Equal(Int(1)), [])", building));

  // A ready index answers beside a building one; a dropping one is invisible.
  set_state(building, IndexState::Dropping);
  EXPECT_EQ(compile("plain = 1"), fmt::format("unsupported: a scalar index on `plain`{}", kNoIndexTail));
  const uint64_t second = fixture.add_scalar_index(t, "plain_second", "plain", Kind::Int);
  EXPECT_EQ(compile("plain = 1"), still_building);
  const uint64_t third = ready(fixture.add_scalar_index(t, "plain_third", "plain", Kind::Int));
  EXPECT_EQ(compile("plain = 1"), fmt::format("Scalar({}, Equal(Int(1)), [])", third));
  ready(second);
  EXPECT_EQ(compile("plain = 1"), fmt::format("Scalar({}, Equal(Int(1)), [])", second));

  // An expression index answers only its expression.
  fixture.add_scalar_index(t, "title_lower", "title", Kind::Text, false, false,
                           engine::catalog::IndexExpression::lower());
  EXPECT_EQ(compile("title = 'a'"), fmt::format("unsupported: a scalar index on `title`{}", kNoIndexTail));
}

TEST_F(WhereCompile, FoldNotesNameWhatAParameterFixedAtPrepare) {
  const std::vector<ParamValue> bang = {ParamValue(std::string(" !cat"))};
  EXPECT_EQ(compile("to_tsvector('simple', body) @@ to_tsquery('simple', $1) AND "
                    "NOT to_tsvector('simple', body) @@ to_tsquery('simple', $1)",
                    bang),
            with_ids("Not(Text({body}, Any \"cat\")); Not(Not(Text({body}, Any \"cat\")))"));
  EXPECT_EQ(fold_notes, std::vector<std::string>{
                            "$1 is folded at prepare by a `!term` tsquery, whose complement shape is decided by the "
                            "value"});

  // A literal `!term` is fixed by the text itself.
  EXPECT_EQ(compile("to_tsvector('simple', body) @@ to_tsquery('simple', '!cat')"),
            with_ids("Not(Text({body}, Any \"cat\"))"));
  EXPECT_TRUE(fold_notes.empty());

  // search(): the leaf keeps its own text for planning to expand, and no
  // recipe, since the expansion's notice was decided by this value.
  const std::vector<ParamValue> typo = {ParamValue(std::string("cta"))};
  EXPECT_EQ(compile("search(body, $1)", typo), with_ids("Text({body}, Search \"cta\")"));
  EXPECT_EQ(fold_notes, std::vector<std::string>{
                            "$1 is folded at prepare by search(), whose dictionary expansion and its truncation "
                            "notice are decided by the value"});
  EXPECT_EQ(search_record, SearchRecord(RecordedSearch{"cta", ids["body"]}));

  // Two search() leave the more-than-one mark: search_score() cannot say
  // which to score.
  EXPECT_EQ(compile("search(body, 'cat') AND search(body, 'dog')"),
            with_ids("Text({body}, Search \"cat\"); Text({body}, Search \"dog\")"));
  EXPECT_EQ(search_record, SearchRecord(SeveralSearches{}));
  EXPECT_TRUE(notices.empty());
}

TEST_F(WhereCompile, StatementClockIsReadOnceAndNeverBefore1970) {
  auto clock = std::make_shared<SteppingClock>(5'000);
  fixture.db().set_clock(clock);
  std::vector<ParamValue> none;
  {
    CompileCtx ctx(fixture.db(), none, notices, {}, nullptr);
    EXPECT_EQ(ctx.clock, 5'000);
    EXPECT_EQ(compile_in(ctx, "n = 1 AND x = 2 AND n > 3").empty(), false);
    EXPECT_EQ(ctx.clock, 5'000);
  }
  EXPECT_EQ(clock->reads, 1);
  auto compiled = compile_statement(parsed("BEGIN"), fixture.db(), none, notices, {}, nullptr);
  ASSERT_TRUE(compiled);
  EXPECT_EQ(clock->reads, 2);

  // The engine's clock reads 0 before 1970; so does the statement clock.
  class Before1970 final : public engine::database::Clock {
   public:
    int64_t now_unix_seconds() const override { return 0; }
    int64_t now_unix_micros() const override { return 0; }
  };
  fixture.db().set_clock(std::make_shared<Before1970>());
  EXPECT_EQ(CompileCtx(fixture.db(), none, notices, {}, nullptr).clock, 0);
}

TEST(StatementCompile, DispatchesOnTheStatement) {
  testing::CatalogFixture empty;
  std::vector<std::string> notices;
  auto compile = [&](std::string_view text) -> LangResult<CompiledStatement> {
    return compile_statement(parsed(text), empty.db(), {}, notices, {}, nullptr);
  };
  using W = WriteStatement;
  const std::pair<std::string_view, WriteStatement> writes[] = {
      {"BEGIN", {W::Begin{false}}},
      {"BEGIN READ ONLY", {W::Begin{true}}},
      {"COMMIT", {W::Commit{}}},
      {"ROLLBACK", {W::Rollback{}}},
      {"BEGIN BULK", {W::BeginBulk{}}},
      {"END BULK", {W::EndBulk{}}},
      {"DROP PROPERTY GRAPH IF EXISTS g", {W::DropPropertyGraph{"g", true}}},
  };
  for (const auto& [text, expected] : writes) {
    auto compiled = compile(text);
    ASSERT_TRUE(compiled) << text << ": " << compiled.error().display();
    EXPECT_EQ(compiled->kind, CompiledKind::Write) << text;
    EXPECT_EQ(std::get<WriteStatement>(compiled->payload), expected) << text;
    EXPECT_EQ(std::get<WriteStatement>(compiled->payload).kind(), expected.kind()) << text;
    EXPECT_TRUE(compiled->fold_notes.empty());
  }
  EXPECT_EQ(W{W::Begin{}}.kind(), WriteKind::Begin);
  EXPECT_EQ(static_cast<int>(WriteKind::Begin), 20);

  const std::pair<std::string_view, std::string_view> unbuilt[] = {
      {"CREATE TABLE u (a INT)", "unsupported: CREATE TABLE is not compiled by this build yet"},
      {"SELECT * FROM u", "unsupported: SELECT is not compiled by this build yet"},
      {"EXPLAIN SELECT * FROM pg_catalog.pg_class",
       "unsupported: EXPLAIN SELECT over a catalog relation is not compiled by this build yet"},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (a) RETURN a.x)",
       "unsupported: SELECT ... FROM GRAPH_TABLE is not compiled by this build yet"},
  };
  for (const auto& [text, expected] : unbuilt) {
    auto parsed = parse::parse_one(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().display();
    auto compiled = compile(text);
    ASSERT_FALSE(compiled) << text;
    EXPECT_EQ(compiled.error().display(), expected);
  }
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace dravino::lang::compile

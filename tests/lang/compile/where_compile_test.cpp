// Statement compilation and the WHERE compiler against a real catalog: the
// statement clock, dispatch, index lookup through the per-statement
// registry, every leaf a predicate compiles to with its re-bind entries,
// fold notes, and the errors that end a compilation.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <map>

#include "core/engine/database/database.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/compile_statement.h"
#include "lang/compile/semi_join.h"
#include "lang/compile/where.h"
#include "lang/debug_render.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_statement.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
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
                         {"body", Kind::Text}, {"title", Kind::Text}, {"label", Kind::Text}, {"doc", Kind::Json},
                         {"pt", Kind::Point},  {"g", Kind::Geo},      {"v", Kind::vector(3)}};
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
    ids["label"] = ready(fixture.add_scalar_index(t, "label_lower", "label", Kind::Text, false, false,
                                                  engine::catalog::IndexExpression::lower()));
    ids["doc"] = ready(fixture.add_scalar_index(t, "doc_kind", "doc", Kind::Text, false, false,
                                                engine::catalog::IndexExpression::json_member("kind")));
    ids["pt"] = ready(must(testing::add_point_index(fixture.db(), t, "pt_idx", "pt", false)));
    ids["g"] = ready(must(testing::add_geometry_index(fixture.db(), t, "g_idx", "g")));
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
                       fmt::arg("ts", ids["ts"]), fmt::arg("day", ids["day"]), fmt::arg("body", ids["body"]),
                       fmt::arg("label", ids["label"]), fmt::arg("doc", ids["doc"]));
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


// A clock that always reads the same instant.
class PinnedClock final : public engine::database::Clock {
 public:
  explicit PinnedClock(int64_t micros) : micros_(micros) {}
  int64_t now_unix_seconds() const override { return micros_ / 1'000'000; }
  int64_t now_unix_micros() const override { return micros_; }

 private:
  int64_t micros_;
};

// 2024-05-10T15:30:00Z.
constexpr int64_t kPinnedClock = 1'715'355'000'000'000;
constexpr std::string_view kEmptyTimeRange =
    "Scalar({ts}, Range(Excluded(Int(9223372036854775807)), Excluded(Int(9223372036854775807))), [])";

TEST_F(WhereCompile, DateAndTimeFoldIntoOneRange) {
  fixture.db().set_clock(std::make_shared<PinnedClock>(kPinnedClock));
  struct Case {
    std::string_view where;
    std::string_view expected;
  };
  const Case cases[] = {
      {"EXTRACT(YEAR FROM ts) = 2024", "Scalar({ts}, Range(Included(Int(1704067200000000)), Excluded(Int(1735689600000000))), [])"},
      {"EXTRACT(YEAR FROM ts) <= 2024", "Scalar({ts}, Range(Unbounded, Excluded(Int(1735689600000000))), [])"},
      {"EXTRACT(YEAR FROM ts) = 999999", "Scalar({ts}, Range(Included(Int(9223372036854775807)), Excluded(Int(9223372036854775807))), [])"},
      {"EXTRACT(EPOCH FROM ts) > 10", "Scalar({ts}, Range(Included(Int(11000000)), Unbounded), [])"},
      {"EXTRACT(EPOCH FROM ts) < -1", "Scalar({ts}, Range(Unbounded, Excluded(Int(-1000000))), [])"},
      {"EXTRACT(YEAR FROM ts) BETWEEN 2024 AND 2024", "Scalar({ts}, Range(Included(Int(1704067200000000)), Excluded(Int(1735689600000000))), [])"},
      {"EXTRACT(YEAR FROM ts) BETWEEN 2025 AND 2024", kEmptyTimeRange},
      {"date_trunc('day', ts) = '2024-05-01'", "Scalar({ts}, Range(Included(Int(1714521600000000)), Excluded(Int(1714608000000000))), [])"},
      {"date_trunc('day', ts) = '2024-05-01 12:00'", kEmptyTimeRange},
      {"date_trunc('day', ts) > '2024-05-01'", "Scalar({ts}, Range(Included(Int(1714608000000000)), Unbounded), [])"},
      {"date_trunc('month', ts) < '2024-05-15'", "Scalar({ts}, Range(Unbounded, Excluded(Int(1717200000000000))), [])"},
      {"date_trunc('month', ts) >= '2024-05-15'", "Scalar({ts}, Range(Included(Int(1717200000000000)), Unbounded), [])"},
      {"date_trunc('day', ts) BETWEEN '2024-05-01 12:00' AND '2024-05-02'", "Scalar({ts}, Range(Included(Int(1714608000000000)), Excluded(Int(1714694400000000))), [])"},
      {"date_trunc('day', ts) BETWEEN '2024-05-01 12:00' AND '2024-05-01 13:00'", kEmptyTimeRange},
      {"ts::date = '2024-05-01'", "Scalar({ts}, Range(Included(Int(1714521600000000)), Excluded(Int(1714608000000000))), [])"},
      {"ts > '2024-05-01'", "Scalar({ts}, Range(Excluded(Int(1714521600000000)), Unbounded), [])"},
      {"ts <= '2024-05-01'", "Scalar({ts}, Range(Unbounded, Excluded(Int(1714521600000001))), [])"},
      {"ts = '2024-05-01'", "Scalar({ts}, Range(Included(Int(1714521600000000)), Excluded(Int(1714521600000001))), [])"},
      {"ts BETWEEN '2024-05-01' AND '2024-05-02'", "Scalar({ts}, Range(Included(Int(1714521600000000)), Excluded(Int(1714608000000001))), [])"},
      {"ts BETWEEN '2024-05-02' AND '2024-05-01'", kEmptyTimeRange},
      {"ts BETWEEN 5 AND '1970-01-01 00:00:01'", "Scalar({ts}, Range(Included(Int(5)), Excluded(Int(1000001))), [])"},
      {"ts > now() - INTERVAL '1 day'", "Scalar({ts}, Range(Excluded(Int(1715268600000000)), Unbounded), [])"},
      // current_date is midnight UTC of the clock's day.
      {"ts >= current_date", "Scalar({ts}, Range(Included(Int(1715299200000000)), Unbounded), [])"},
  };
  for (const auto& c : cases) {
    notices.clear();
    std::vector<ParamValue> none;
    CompileCtx ctx(fixture.db(), none, notices, {}, nullptr);
    EXPECT_EQ(compile_in(ctx, c.where), with_ids(c.expected)) << c.where;
    ASSERT_EQ(ctx.plan_notes.size(), 1u) << c.where;
    EXPECT_TRUE(ctx.plan_notes[0].ends_with(
        " -> scalar range on `ts` (index-side; the function is folded at prepare and never evaluated per candidate)"))
        << ctx.plan_notes[0];
  }

  std::vector<ParamValue> none;
  CompileCtx ctx(fixture.db(), none, notices, {}, nullptr);
  EXPECT_EQ(compile_in(ctx, "EXTRACT(YEAR FROM ts) = 2024"),
            with_ids("Scalar({ts}, Range(Included(Int(1704067200000000)), Excluded(Int(1735689600000000))), [])"));
  EXPECT_EQ(ctx.plan_notes, std::vector<std::string>{
                                "EXTRACT(year FROM ts) = 2024 -> scalar range on `ts` (index-side; the function is "
                                "folded at prepare and never evaluated per candidate)"});
  EXPECT_TRUE(ctx.fold_notes.empty());

  // One clock note however many predicates read the clock; a parameter's
  // value is folded for good and says so.
  const std::vector<ParamValue> day = {ParamValue(std::string("2024-05-01"))};
  EXPECT_EQ(compile("ts > now() - INTERVAL '1 day' AND ts < now() AND ts::date = $1", day),
            with_ids("Scalar({ts}, Range(Excluded(Int(1715268600000000)), Unbounded), []); "
                     "Scalar({ts}, Range(Unbounded, Excluded(Int(1715355000000000))), []); "
                     "Scalar({ts}, Range(Included(Int(1714521600000000)), Excluded(Int(1714608000000000))), [])"));
  EXPECT_EQ(fold_notes, (std::vector<std::string>{
                            "now()/current_date is folded at prepare, and a rebind takes a NEW clock",
                            "$1 is folded at prepare by a value read into the plan"}));
}

TEST_F(WhereCompile, DateAndTimeRefusals) {
  fixture.db().set_clock(std::make_shared<PinnedClock>(kPinnedClock));
  constexpr std::string_view kSetOfRanges =
      "is Tier 2 -- QL_CONTRACT §4.2 and §3: this rewrite's pre-image is a SET of scalar ranges over the index, not "
      "one";
  struct Case {
    std::string_view where;
    std::string expected;  // a prefix of the error's display text
  };
  const Case cases[] = {
      {"EXTRACT(MONTH FROM ts) = 3", fmt::format("refused: `EXTRACT(month FROM ts) = 3` {}", kSetOfRanges)},
      {"EXTRACT(YEAR FROM ts) <> 2024", fmt::format("refused: `EXTRACT(year FROM ts) <> 2024` {}", kSetOfRanges)},
      {"ts::date <> '2024-05-01'", fmt::format("refused: `ts::date <> '2024-05-01'` {}", kSetOfRanges)},
      {"ts <> '2024-05-01'", fmt::format("refused: `ts <> '2024-05-01'` {}", kSetOfRanges)},
      // Before any index is sought: `plain` has none.
      {"EXTRACT(YEAR FROM plain) = 2024",
       "unsupported: EXTRACT(year FROM plain) = 2024: `plain` is not a declared TIMESTAMPTZ or DATE. QL_CONTRACT §4.2 "
       "folds a date/time function over a column whose declared type says it holds UTC microseconds; over an untyped "
       "Int there is nothing to fold"},
      {"EXTRACT(YEAR FROM ts) = 2024.5",
       "parameter: EXTRACT(year FROM ts) = 2024.5 compares against a whole number, not 2024.5"},
      {"date_trunc('day', ts) = 1.5", "parameter: `ts` stores whole microseconds and 1.5 is not a whole number"},
      {"date_trunc('day', ts) = TRUE",
       "parameter: `ts` is a declared timestamp and true is neither a date/time literal nor a whole number of "
       "microseconds"},
      {"date_trunc('day', ts) = 'soon'", "parameter: `soon` is not an ISO-8601 or Postgres date/time literal"},
  };
  for (const auto& c : cases) {
    const std::string got = compile(c.where);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.where << "\n  got: " << got;
  }

  // A clock at the top of the range overflows when an interval is added.
  fixture.db().set_clock(std::make_shared<PinnedClock>(std::numeric_limits<int64_t>::max() - 10));
  EXPECT_EQ(compile("ts < now() + INTERVAL '1 day'"),
            "unsupported: the folded clock arithmetic overflows i64 microseconds");
}

TEST_F(WhereCompile, TextKeyPredicates) {
  struct Case {
    std::string_view where;
    std::string expected;  // the leaf, or a prefix of the error's display text
  };
  const Case cases[] = {
      {"name LIKE 'Jo%'", "Scalar({name}, Range(Included(Text(\"Jo\")), Excluded(Text(\"Jp\"))), [])"},
      {"starts_with(name, 'J_')", "Scalar({name}, Range(Included(Text(\"J_\")), Excluded(Text(\"J`\"))), [])"},
      {"lower(label) = 'ÄB'", "Scalar({label}, Equal(Text(\"äb\")), [])"},
      {"lower(label) LIKE 'JO%'", "Scalar({label}, Range(Included(Text(\"jo\")), Excluded(Text(\"jp\"))), [])"},
      {"doc->>'kind' = 'a'", "Scalar({doc}, Equal(Text(\"a\")), [])"},
      {"name LIKE 'J_%'", "refused: `LIKE` is Tier 2 -- QL_CONTRACT §3: `LIKE 'abc%'` is a text-key PREFIX range"},
      {"name LIKE '%o%'", "refused: `LIKE` is Tier 2"},
      {"name LIKE 'Jo'", "refused: `LIKE` is Tier 2"},
      {"name LIKE 'x¿%'",
       "unsupported: LIKE over name, prefix 'x¿%': this prefix's upper bound is a byte string that is not valid UTF-8 "
       "(incrementing the last byte of `x¿` leaves one)"},
      {"starts_with(name, '')",
       "unsupported: starts_with over name, prefix '': an empty prefix admits every row, which is a scan"},
      {"name->>'kind' = 'a'",
       "unsupported: name->>'kind' = 'a': `->>` extracts from a JSONB column, and `name` is not one"},
      {"lower(n) = 'a'", "unsupported: lower(n) = 'a': `n` is not a TEXT column, and a text-key range is over text keys"},
      // The index is sought before the pattern is read.
      {"lower(name) LIKE '%'",
       fmt::format("unsupported: an expression index `CREATE INDEX ... ON t (lower(col))` on `name`{}", kNoIndexTail)},
  };
  for (const auto& c : cases) {
    const std::string got = compile(c.where);
    EXPECT_TRUE(got.starts_with(with_ids(c.expected))) << c.where << "\n  got: " << got;
  }

  std::vector<ParamValue> prefix = {ParamValue(std::string("Jo%"))};
  CompileCtx ctx(fixture.db(), prefix, notices, {}, nullptr);
  EXPECT_EQ(compile_in(ctx, "name LIKE $1"),
            with_ids("Scalar({name}, Range(Included(Text(\"Jo\")), Excluded(Text(\"Jp\"))), [])"));
  EXPECT_EQ(ctx.plan_notes,
            std::vector<std::string>{"LIKE over name, prefix $1 -> text-key prefix range on `name` (index-side)"});
  EXPECT_EQ(ctx.fold_notes, std::vector<std::string>{"$1 is folded at prepare by text read into the plan"});
}

TEST_F(WhereCompile, SpatialPredicatesOverPointAndGeometryIndexes) {
  using engine::index::spatial::PointFilter;
  auto leaf = [&](std::string_view where, std::vector<ParamValue> params = {}) -> CompiledFilter {
    CompileCtx ctx(fixture.db(), params, notices, {}, nullptr);
    auto compiled = compile_where(ctx, t, conjuncts(where).at(0));
    if (!compiled) throw std::runtime_error(compiled.error().display());
    return std::move(*compiled);
  };

  const CompiledFilter radius = leaf("ST_DWithin(pt, ST_MakePoint(10, 20)::geography, 500)");
  const auto* point = radius.as<CompiledFilter::Point>();
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->index, ids["pt"]);
  EXPECT_EQ(point->filter.area, (decltype(point->filter.area){PointFilter::Radius{500, 10, 20}}));
  EXPECT_FALSE(point->rebind);

  const CompiledFilter by_param = leaf("ST_DWithin(pt, ST_MakePoint(10, 20)::geography, $1)", {ParamValue(int64_t{7})});
  ASSERT_TRUE(by_param.as<CompiledFilter::Point>()->rebind);
  EXPECT_EQ(by_param.as<CompiledFilter::Point>()->rebind->relation, sql::SpatialOp::DWithin);

  const CompiledFilter box = leaf("ST_Within(pt, ST_MakeEnvelope(0, 1, 10, 11, 4326))");
  EXPECT_EQ(box.as<CompiledFilter::Point>()->filter.area,
            (decltype(point->filter.area){PointFilter::Bbox{{0, 10, 1, 11}}}));

  const CompiledFilter shape = leaf("ST_Intersects(g, ST_SetSRID(ST_MakePoint(1, 2), 4326)::geography)");
  ASSERT_NE(shape.as<CompiledFilter::Geometry>(), nullptr);
  EXPECT_EQ(shape.as<CompiledFilter::Geometry>()->index, ids["g"]);
  EXPECT_TRUE(std::holds_alternative<engine::index::spatial::GeometryPredicate::Intersects>(
      shape.as<CompiledFilter::Geometry>()->predicate.value));

  struct Case {
    std::string_view where;
    std::string_view expected;  // a prefix of the error's display text
  };
  const Case errors[] = {
      {"ST_Intersects(pt, ST_MakePoint(1, 2)::geography)",
       "unsupported: Intersects on a Point column: the point atomics are PointFilter::Bbox (ST_Within against an "
       "envelope) and PointFilter::Radius (ST_DWithin)"},
      {"ST_Contains(pt, ST_SetSRID(ST_MakePoint(1, 2), 4326))", "unsupported: Contains on a Point column"},
      {"ST_DWithin(pt, ST_GeomFromGeoJSON('{\"type\":\"Point\",\"coordinates\":[1,2]}')::geography, 5)",
       "unsupported: ST_DWithin on a Point column takes a point: PointFilter::Radius is a centre and a radius"},
      {"name && ST_MakeEnvelope(0, 0, 1, 1, 4326)", "refused: `&&` is Tier 2"},
      {"ST_Within(v, ST_MakeEnvelope(0, 0, 1, 1, 4326))",
       "unsupported: `v` is declared Vector(3); a spatial predicate needs a Point or a Geo column"},
  };
  for (const auto& c : errors) {
    const std::string got = compile(c.where);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.where << "\n  got: " << got;
  }
}

// Orders whose `owner` names people by key, and the people.
class SemiJoinCompile : public ::testing::Test {
 protected:
  SemiJoinCompile() {
    auto& db = fixture.db();
    engine::database::CollectionDefinition people_def;
    people_def.fields = {{"name", Kind::Text}};
    people = must(db.create_collection("public", "people", people_def));
    engine::database::CollectionDefinition orders_def;
    orders_def.fields = {{"owner", Kind::Text}, {"qty", Kind::Int}};
    orders = must(db.create_collection("public", "orders", orders_def));
    for (const char* key : {"ann", "bob", "cy"}) ids[key] = must(db.put(people, key, JsonValue::object()));
  }

  void order(std::string_view key, JsonValue owner) {
    must(fixture.db().put(orders, key, JsonValue{{"owner", std::move(owner)}, {"qty", 1}}));
  }

  std::string compile(std::string_view where) {
    auto parsed = parse::parse_one(fmt::format("SELECT * FROM people WHERE {}", where));
    if (!parsed) return parsed.error().display();
    std::vector<ParamValue> none;
    CompileCtx ctx(fixture.db(), none, notices, {}, nullptr);
    auto compiled =
        compile_where(ctx, people, std::get<front::Statement::Select>(parsed->node).select->conjuncts.at(0));
    fold_notes = ctx.fold_notes;
    if (!compiled) return compiled.error().display();
    std::string out;
    fmt_debug(*compiled, out);
    return out;
  }

  std::string semi(std::initializer_list<const char*> keys) {
    std::vector<engine::store::EntityId> sorted;
    for (const char* key : keys) sorted.push_back(ids[key]);
    std::string out;
    fmt_debug(CompiledFilter{CompiledFilter::Semi{sorted}}, out);
    return out;
  }

  testing::CatalogFixture fixture;
  uint32_t people = 0;
  uint32_t orders = 0;
  std::map<std::string, engine::store::EntityId> ids;
  std::vector<std::string> notices;
  std::vector<std::string> fold_notes;
};

TEST_F(SemiJoinCompile, TableColumnNamesOuterRowsByKey) {
  // Nulls, missing members and keys of no person are skipped; a person
  // named twice is one member.
  order("o1", "cy");
  order("o2", nullptr);
  order("o3", "nobody");
  order("o4", "ann");
  order("o5", "cy");
  must(fixture.db().put(orders, "o6", JsonValue{{"qty", 2}}));
  EXPECT_EQ(compile("_key IN (SELECT owner FROM orders)"), semi({"ann", "cy"}));
  EXPECT_EQ(fold_notes, std::vector<std::string>{
                            "a semi-join over `orders.owner` builds its membership set while the statement compiles "
                            "(QL_CONTRACT §3)"});
  EXPECT_TRUE(notices.empty());

  EXPECT_EQ(compile("_key IN (SELECT owner FROM nowhere)"), "engine: no collection named `nowhere`");
  EXPECT_EQ(compile("_key IN (SELECT owns FROM orders)"), "engine: no column `owns` in this collection");
  EXPECT_EQ(compile("_key IN (SELECT qty FROM orders)"),
            "unsupported: a semi-join over `orders` projects `qty`, which holds a number: an outer row is named by "
            "its external key, which is text, so there is no id this column could name");
}

TEST_F(SemiJoinCompile, InnerReadRunsUnderTheStatementBudget) {
  for (int i = 0; i < 3; ++i) order(fmt::format("o{}", i), "ann");
  engine::run::QueryBudget tight;
  tight.candidates = 2;
  std::vector<ParamValue> none;
  CompileCtx ctx(fixture.db(), none, notices, tight, nullptr);
  auto parsed = parse::parse_one("SELECT * FROM people WHERE _key IN (SELECT owner FROM orders)");
  auto compiled = compile_where(ctx, people, std::get<front::Statement::Select>(parsed->node).select->conjuncts.at(0));
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().display(), "engine: BudgetExceeded { resource: Candidates, limit: 2, attempted: 3 }");
}

TEST_F(SemiJoinCompile, SetIsBoundedByDistinctOuterRows) {
  // Under a bound of 4: five people's keys name too many outer rows; ten
  // orders naming one person, more rows than twice the bound, name one.
  for (int i = 0; i < 10; ++i) order(fmt::format("o{}", i), "ann");
  must(fixture.db().put(people, "dee", JsonValue::object()));
  must(fixture.db().put(people, "eve", JsonValue::object()));
  auto build = [&](std::string_view table, std::string_view column) -> std::string {
    std::vector<ParamValue> none;
    CompileCtx ctx(fixture.db(), none, notices, {}, nullptr);
    auto ids = compile_comparison(ctx, people, table, column, 4);
    if (!ids) return ids.error().display();
    std::string out;
    fmt_debug(CompiledFilter{CompiledFilter::Semi{*ids}}, out);
    return out;
  };
  EXPECT_EQ(build("people", "_key"),
            "engine: a semi-join over `people` named more than 4 outer rows: the set is held in memory and is "
            "bounded, not spilled");
  EXPECT_EQ(build("orders", "owner"), semi({"ann"}));
  EXPECT_EQ(compile("_key IN (SELECT _key FROM people)").find("engine:"), std::string::npos);
}

TEST_F(SemiJoinCompile, EdgeTypeEndsComeFromTheGraph) {
  auto& db = fixture.db();
  // Before the graph exists no name is an edge type: `follows` is no table.
  EXPECT_EQ(compile("_key IN (SELECT source FROM follows)"), "engine: no collection named `follows`");
  must(db.begin_graph_write());
  must(db.link(ids["ann"], "follows", ids["bob"], JsonValue::object()));
  must(db.link(ids["cy"], "follows", ids["bob"], JsonValue::object()));
  EXPECT_EQ(compile("_key IN (SELECT Destination FROM follows)"), semi({"bob"}));
  EXPECT_EQ(compile("_key IN (SELECT source FROM follows)"), semi({"ann", "cy"}));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[0].starts_with("semi-join over `follows.Destination`: ")) << notices[0];
  EXPECT_EQ(compile("_key IN (SELECT weight FROM follows)"),
            "unsupported: a semi-join on `follows.weight`: an edge type's columns are `source` and `destination`, "
            "which are the two ends the edge keyspace is filed by");
  // A table that is no edge type still reads as a table once the graph exists.
  order("o1", "bob");
  EXPECT_EQ(compile("_key IN (SELECT owner FROM orders)"), semi({"bob"}));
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
    const auto& payload = std::get<WriteStatement>(compiled->payload);
    EXPECT_EQ(payload.kind(), expected.kind()) << text;
    if (const auto* begin = std::get_if<W::Begin>(&expected.value)) {
      EXPECT_EQ(std::get<W::Begin>(payload.value), *begin) << text;
    }
    if (const auto* drop = std::get_if<W::DropPropertyGraph>(&expected.value)) {
      EXPECT_EQ(std::get<W::DropPropertyGraph>(payload.value), *drop) << text;
    }
    EXPECT_TRUE(compiled->fold_notes.empty());
  }
  EXPECT_EQ(W{W::Begin{}}.kind(), WriteKind::Begin);
  EXPECT_EQ(static_cast<int>(WriteKind::Begin), 20);

  auto explained_gql = compile("EXPLAIN SELECT * FROM GRAPH_TABLE (g MATCH (a) RETURN a.x AS x)");
  ASSERT_TRUE(explained_gql) << explained_gql.error().display();
  EXPECT_EQ(explained_gql->kind, CompiledKind::ExplainGql);
  auto edge_table = compile("CREATE TABLE e (src TEXT REFERENCES a)");
  ASSERT_TRUE(edge_table) << edge_table.error().display();
  EXPECT_EQ(std::get<WriteStatement>(edge_table->payload).kind(), WriteKind::CreateEdgeTable);
  auto catalog = compile("EXPLAIN SELECT * FROM pg_catalog.pg_class");
  ASSERT_TRUE(catalog) << catalog.error().display();
  EXPECT_EQ(catalog->kind, CompiledKind::CatalogRows);
  EXPECT_TRUE(std::get<CatalogRows>(catalog->payload).explain_only);
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace dravino::lang::compile

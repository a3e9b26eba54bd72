// Row expressions from their SQL text: compiled against declared columns
// (slots, folded clock and literals, temporal columns reaching text) and
// evaluated over rows; the text functions; the geometry output functions;
// and the SQL texts that notes and EXPLAIN print.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "core/engine/database/database.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/expr_text.h"
#include "lang/compile/geometry_output.h"
#include "lang/compile/row_eval.h"
#include "lang/compile/row_expr.h"
#include "lang/compile/row_scope.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/sql/predicate.h"
#include "lang/try.h"
#include "lang/value/calendar.h"
#include "support/catalog_fixture.h"
#include "support/lang_must.h"

namespace dravino::lang::compile {
namespace {

using engine::store::Kind;
using testing::must;
using sql::StrFunc;
using Temporal = RowColumn::Temporal;

sql::ParsedRowExpr parse(std::string_view text) {
  auto tokens = must(front::tokenize(text));
  front::Parser p(std::move(tokens));
  return must(sql::row_expr(p));
}

// A statement's view of a collection with a few declared columns.
class Scope final : public RowExprScope {
 public:
  explicit Scope(engine::database::Database& db) : bind_{db, {}} {}

  LangResult<RowColumn> column(std::string_view name) override {
    auto it = columns_.find(std::string(name));
    if (it == columns_.end()) return std::unexpected(LangError::engine(fmt::format("no column `{}` in this collection", name)));
    return it->second;
  }
  const BindContext& bind() override { return bind_; }
  int64_t clock() override { return clock_; }
  void note_prepare_fold(const sql::Operand& operand, std::string_view what) override {
    if (operand.needs_binding()) add_fold_note(fmt::format("an operand is folded at prepare by {}", what));
  }
  void add_fold_note(std::string note) override {
    if (std::ranges::find(notes, note) == notes.end()) notes.push_back(std::move(note));
  }

  int64_t clock_ = 1'700'000'000'000'000;
  std::vector<std::string> notes;

 private:
  BindContext bind_;
  std::map<std::string, RowColumn> columns_ = {
      {"name", {Kind::Text}},         {"n", {Kind::Int}},           {"x", {Kind::Real}},
      {"d", {Kind::Int, Temporal::Date}}, {"ts", {Kind::Int, Temporal::Timestamp}},
      {"g", {Kind::Geo}},             {"p", {Kind::Point}},         {"j", {Kind::Json}},
      {"v", {Kind::vector(3)}},       {"gone", {Kind::Text}},
  };
};

class RowExpr : public ::testing::Test {
 protected:
  LangResult<CompiledRowExpr> compile(std::string_view text) { return compile_row_expr(scope, parse(text), columns); }

  // Compiles and evaluates over `row` (absent names are missing members).
  LangResult<RowValue> run(std::string_view text, const std::map<std::string, RowValue>& row = {}) {
    auto expr = LANG_TRY(compile(text));
    std::vector<RowValue> values;
    for (const auto& name : columns) values.push_back(row.contains(name) ? row.at(name) : RowValue::missing());
    return eval_row_expr(expr, values);
  }

  std::string outcome(std::string_view text, const std::map<std::string, RowValue>& row = {}) {
    auto r = run(text, row);
    return r ? r->debug() : r.error().display();
  }

  testing::CatalogFixture fixture;
  Scope scope{fixture.db()};
  std::vector<std::string> columns;
};

TEST_F(RowExpr, TextFunctions) {
  const struct {
    const char* sql;
    const char* want;  // debug text of the value, or the error's display text
  } cases[] = {
      {"substring('hello', 0, 2)", R"(Text("h"))"},
      {"substring('hello', 2)", R"(Text("ello"))"},
      {"substring('hello', 9)", R"(Text(""))"},
      {"substring('hello', -5, 7)", R"(Text("h"))"},
      {"substring('héllo', 2, 2)", R"(Text("él"))"},
      {"substring('hello', 1.0, 2)", R"(Text("he"))"},
      {"substring('hello', 2, 9223372036854775807)", R"(Text("ello"))"},
      {"concat('a', name, 1, 2.5, x)", R"(Text("a12.5"))"},
      {"concat()", R"(Text(""))"},
      {"replace('ab', '', 'x')", R"(Text("xaxbx"))"},
      {"replace('aaa', 'aa', 'b')", R"(Text("ba"))"},
      {"replace('é', '', '-')", R"(Text("-é-"))"},
      {"position('l' IN 'héllo')", "Int(3)"},
      {"position('z' IN 'hello')", "Int(0)"},
      {"position('' IN 'hello')", "Int(1)"},
      {"split_part('a,b', ',', -1)", R"(Text("b"))"},
      {"split_part('a,,b', ',', 2)", R"(Text(""))"},
      {"split_part('a,b', ',', 3)", R"(Text(""))"},
      {"split_part('a,b', ',', -3)", R"(Text(""))"},
      {"split_part('', ',', 1)", R"(Text(""))"},
      {"left('abc', -1)", R"(Text("ab"))"},
      {"left('abc', 10)", R"(Text("abc"))"},
      {"left('abc', -9223372036854775808)", R"(Text(""))"},
      {"right('abc', -1)", R"(Text("bc"))"},
      {"right('abc', 2)", R"(Text("bc"))"},
      {"right('abc', -9223372036854775808)", R"(Text(""))"},
      {"trim('  a b  ')", R"(Text("a b"))"},
      {"length('héllo')", "Int(5)"},
      {"upper(5)", R"(Text("5"))"},
      {"upper('straße')", R"(Text("STRASSE"))"},
      {"lower('ΣΑΣ')", R"(Text("σας"))"},
      {"starts_with('abc', '')", "Bool(true)"},
      {"starts_with('abc', 'abd')", "Bool(false)"},
      {"lower(name)", "Null"},
      {"upper(name, name)", "Null"},  // null ends the arguments before the count is checked
      {"lower('a', 'b')", "unsupported: lower() takes 1..=1 arguments and was given 2"},
      {"substring('hello', 2, -1)",
       "unsupported: substring(...) FOR a negative length: Postgres raises here and so does this"},
      {"substring('hello', 1.5, 2)",
       "parameter: substring takes a whole number and the row holds Float(1.5)"},
      {"split_part('a', '', 1)", "unsupported: split_part(s, '', n): an empty delimiter splits nothing"},
      {"split_part('a', ',', 0)", "unsupported: split_part(s, d, 0): the field number is one-based"},
      {"concat('a', j)", "parameter: concat() argument 2 is not text"},
  };
  for (const auto& c : cases) {
    columns.clear();
    EXPECT_EQ(outcome(c.sql, {{"name", RowValue::null()}, {"j", RowValue::json(JsonValue::array())}}), c.want)
        << c.sql;
  }
  EXPECT_EQ(eval_text_function(StrFunc::Substring, {RowValue::text("s")}).error().display(),
            "unsupported: substring() takes 2..=3 arguments and was given 1");
  // A tab is not trimmed; booleans are text to the text functions.
  EXPECT_EQ(eval_text_function(StrFunc::Trim, {RowValue::text("\ta ")}), RowValue::text("\ta"));
  EXPECT_EQ(eval_text_function(StrFunc::Concat,
                               {RowValue::text("a"), RowValue::null(), RowValue::integer(1), RowValue::floating(2.5),
                                RowValue::boolean(true)}),
            RowValue::text("a12.5true"));
}

TEST_F(RowExpr, OperatorsAndNulls) {
  const std::map<std::string, RowValue> row = {
      {"name", RowValue::text("x")}, {"n", RowValue::null()}, {"j", RowValue::json(JsonValue::array({1}))},
      {"d", RowValue::integer(value::days_from_civil(2024, 3, 1) * value::kMicrosPerDay)},
      {"ts", RowValue::integer(1'500'000)}};
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"gone", "Missing"},
      {"lower(gone)", "Null"},
      {"name || n", "Null"},
      {"'a' || 1", R"(Text("a1"))"},
      {"'a' || j", "parameter: || takes text and the row holds Json(Array [Number(1)])"},
      // Both operands are evaluated before the null test: the right one's error wins.
      {"n + name", "Null"},
      {"n + lower(j)", "parameter: lower takes text and the row holds Json(Array [Number(1)])"},
      {"ts + name", "parameter: date arithmetic takes a whole number and the row holds Text(\"x\")"},
      {"d::text", R"(Text("2024-03-01"))"},
      {"ts::text", R"(Text("1970-01-01T00:00:01.500000Z"))"},
      {"'on ' || d", R"(Text("on 2024-03-01"))"},
      {"upper(ts)", R"(Text("1970-01-01T00:00:01.500000Z"))"},
      {"(d + interval '1 day')::text", R"(Text("1709337600000000"))"},
      {"EXTRACT(dow FROM d)", "Int(5)"},
      {"date_trunc('hour', ts - interval '2 seconds')", "Int(-3600000000)"},
      {"to_char(d, 'YYYY-MM')", R"(Text("2024-03"))"},
      {"to_timestamp(1.0)", "Int(1000000)"},
      {"to_timestamp(90000)::date", "Int(86400000000)"},
      {"to_timestamp(9223372036854775807)", "Int(9223372036854775807)"},
      {"to_timestamp('1970-01-02')", "Int(86400000000)"},
      {"to_date('1970-01-02T10:00:00Z')", "Int(86400000000)"},
      {"to_date(-1)", "Int(-86400000000)"},
      {"'2024-01-01'::date", "Int(1704067200000000)"},
      {"age(ts, interval '1 second')", "Int(500000)"},
      {"age(-9223372036854775807, 10)", "Int(-9223372036854775808)"},
      {"st_x(n || '')", "Null"},
      {"st_srid(name || '')", "parameter: WKT: WKT at byte 1: `X` is not a geometry type"},
      {"to_date('2023-02-29')",
       "parameter: `2023-02-29` is not an ISO-8601 or Postgres date/time literal: write YYYY-MM-DD, or YYYY-MM-DD "
       "HH:MM:SS[.ffffff] with an optional Z or +HH:MM offset"},
  };
  for (const auto& c : cases) {
    columns.clear();
    EXPECT_EQ(outcome(c.sql, row), c.want) << c.sql;
  }
}

TEST_F(RowExpr, CompilationFoldsAndResolves) {
  scope.clock_ = -1;
  EXPECT_EQ(must(compile("current_date")), CompiledRowExpr{CompiledRowExpr::Micros{-86'400'000'000}});
  EXPECT_EQ(must(compile("now()")), CompiledRowExpr{CompiledRowExpr::Micros{-1}});
  EXPECT_EQ(must(compile("age(now(), ts)")).node.index(), must(compile("age(ts)")).node.index());
  EXPECT_EQ(scope.notes, std::vector<std::string>{"now()/current_date is folded at prepare, and a rebind takes a NEW clock"});

  // One slot per name, across the expressions of one statement.
  columns.clear();
  must(compile("name || n || name"));
  must(compile("concat(n, x)"));
  EXPECT_EQ(columns, (std::vector<std::string>{"name", "n", "x"}));
  EXPECT_EQ(must(compile("x")), CompiledRowExpr{CompiledRowExpr::Column{2}});

  // Only a bare temporal column is formatted on its way to text.
  using E = CompiledRowExpr;
  auto temporal = [](bool date_only, uint64_t slot) {
    return E{E::TemporalText{date_only, boxed(E{E::Column{slot}})}};
  };
  columns.clear();
  EXPECT_EQ(must(compile("d::text")), temporal(true, 0));
  EXPECT_EQ(must(compile("ts::text")), temporal(false, 1));
  EXPECT_EQ(must(compile("name::text")), (E{E::CastText{boxed(E{E::Column{2}})}}));
  const auto lowered = must(compile("lower(d, 'x')"));
  const auto& str = std::get<E::Str>(lowered.node);
  EXPECT_EQ(str.args[0], temporal(true, 0));
  EXPECT_EQ(str.args[1], E{E::Lit{RowValue::text("x")}});

  EXPECT_EQ(must(compile("18446744073709551615")), E{E::Lit{RowValue::floating(18446744073709551615.0)}});
  EXPECT_EQ(must(compile("9223372036854775807")), E{E::Lit{RowValue::integer(9223372036854775807)}});

  const struct {
    const char* sql;
    const char* error;
  } refused[] = {
      {"st_x(name)", "unsupported: st_x(name): `name` is declared Text, not a geometry"},
      {"st_asgeojson(v)", "unsupported: st_asgeojson(v): `v` is declared Vector(3), not a geometry"},
      {"lower(nope)", "engine: no column `nope` in this collection"},
      // The template is refused before its argument is looked at.
      {"to_char(nope, 'DD.MM.YYYY')", "unsupported: to_char(t, 'DD.MM.YYYY'): QL_CONTRACT"},
      {"$1", "parameter: $1 is not bound"},
  };
  for (const auto& c : refused) {
    auto r = compile(c.sql);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
  }
  EXPECT_TRUE(compile("st_x(g)") && compile("st_y(p)") && compile("st_x(name || '')"));
  EXPECT_EQ(scope.notes.back(), "an operand is folded at prepare by a value read into the plan");
}

TEST(GeometryOutput, PointOutputs) {
  using K = sql::GeoOutput::Kind;
  using sql::ByteOrder;
  const engine::geometry::Shape point = engine::geometry::Point{{1, 2}};
  auto text = [&](sql::GeoOutput func, const engine::geometry::Shape& shape) {
    return must(apply_geo_func(func, shape)).as_text();
  };
  EXPECT_EQ(text({K::AsBinary}, point), "0101000000000000000000f03f0000000000000040");
  EXPECT_EQ(text({K::AsBinary, ByteOrder::Big}, point), "00000000013ff00000000000004000000000000000");
  EXPECT_EQ(text({K::AsEwkb}, point), "0101000020e6100000000000000000f03f0000000000000040");
  EXPECT_EQ(text({K::AsEwkb, ByteOrder::Big}, point), "0020000001000010e63ff00000000000004000000000000000");
  EXPECT_EQ(text({K::AsText}, point), "POINT(1 2)");
  EXPECT_EQ(text({K::AsEwkt}, point), "SRID=4326;POINT(1 2)");
  EXPECT_EQ(text({K::AsGeoJson, ByteOrder::Little, 9}, point), R"({"type":"Point","coordinates":[1,2]})");
  EXPECT_EQ(text({K::AsGeoJson, ByteOrder::Little, 2}, engine::geometry::Point{{1.23456, 1.999}}),
            R"({"type":"Point","coordinates":[1.23,2]})");
  EXPECT_EQ(must(apply_geo_func({K::X}, point)), RowValue::floating(1));
  EXPECT_EQ(must(apply_geo_func({K::Y}, point)), RowValue::floating(2));
  EXPECT_EQ(must(apply_geo_func({K::Srid}, point)), RowValue::integer(4326));

  const engine::geometry::Shape open_ring = engine::geometry::Polygon{{{{0, 0}, {1, 0}, {1, 1}}}};
  EXPECT_EQ(text({K::AsGeoJson, ByteOrder::Little, 9}, open_ring),
            R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})");
  const engine::geometry::Shape line = engine::geometry::LineString{{{0, 0}, {1, 1}}};
  EXPECT_EQ(apply_geo_func({K::X}, line).error().display(),
            LangError::parameter("st_x() takes a Point, as it does in PostGIS").display());

  EXPECT_EQ(row_value_geometry(RowValue::integer(5), {K::AsBinary}).error().display(),
            LangError::parameter("st_asbinary() takes a geometry and the row holds Int(5)").display());
  EXPECT_EQ(must(row_value_geometry(RowValue::text("SRID=4326;POINT(1 2)"), {K::Srid})), point);
  EXPECT_EQ(must(row_value_geometry(RowValue::text("0101000000000000000000f03f0000000000000040"), {K::X})), point);
  EXPECT_EQ(must(row_value_geometry(RowValue::json(JsonValue::parse(R"({"type":"Point","coordinates":[1,2]})")),
                                    {K::X})),
            point);
}

TEST(ExprText, OperandsClocksAndRowExpressions) {
  EXPECT_EQ(render_clock({sql::Clock{false, -86'400'000'000}}), "now() - interval 86400000000us");
  EXPECT_EQ(render_clock({sql::Clock{true, 0}}), "current_date");
  EXPECT_EQ(render_clock({sql::Clock{false, 90}}), "now() + interval 90us");
  EXPECT_EQ(render_clock({sql::Clock{false, std::numeric_limits<int64_t>::min()}}),
            "now() - interval 9223372036854775808us");
  EXPECT_EQ(render_clock({sql::DateOperand::Lit{{sql::Operand::Param{1}}}}), "$1");

  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"a + b", "(a + b)"},
      {"a - (b || c)", "(a - (b || c))"},
      {"'it''s' || 1.50", "('it''s' || 1.5)"},
      {"18446744073709551615", "18446744073709551615"},
      {"9007199254740993", "9007199254740993"},
      {"-7", "-7"},
      {"EXTRACT(dow FROM t)", "EXTRACT(dow FROM t)"},
      {"date_trunc('day', t)", "date_trunc('day', t)"},
      {"age(a, b) + age(c)", "(age(a, b) + age(c))"},
      {"to_char(t, 'YYYY')", "to_char(t, 'YYYY')"},
      {"to_timestamp(s)", "to_timestamp(s)"},
      {"to_date(s)", "to_date(s)"},
      {"s::date || s::text", "(s::date || s::text)"},
      {"substring(s, 1, 2)", "substring(s, 1, 2)"},
      {"split_part(s, ',', 1)", "split_part(s, ',', 1)"},
      {"now() - interval '1 day'", "(now() + interval -86400000000us)"},  // the parser folds the offset
      {"current_date", "current_date"},
      {"st_asbinary(g, 'XDR')", "st_asbinary(g)"},
      {"st_asgeojson(g, 3)", "st_asgeojson(g)"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_row_expr(parse(c.sql)), c.want) << c.sql;
}

}  // namespace
}  // namespace dravino::lang::compile

namespace dravino::lang::compile {
namespace {

// The statement's own scope: columns and their declared date/time types
// from the catalog, the context's clock and fold notes.
TEST(StatementRowScope, ReadsTheCatalogAndTheStatementContext) {
  testing::CatalogFixture fixture;
  engine::database::CollectionDefinition definition;
  definition.fields = {{"ts", Kind::Int}, {"d", Kind::Int}, {"n", Kind::Int}, {"name", Kind::Text}};
  definition.declared_types = {{"ts", "TIMESTAMPTZ"}, {"d", "DATE"}, {"n", "BIGINT"}};
  const uint32_t t = testing::must(fixture.db().create_collection("public", "t", definition));

  std::vector<std::string> notices;
  const std::vector<value::ParamValue> params = {value::ParamValue(std::string("x"))};
  CompileCtx ctx(fixture.db(), params, notices, {}, nullptr);
  ctx.clock = 86'400'000'000 + 5;
  StatementRowScope scope(ctx, engine::store::CollectionId{t});

  std::vector<std::string> columns;
  auto compiled = [&](std::string_view text) {
    auto r = compile_row_expr(scope, parse(text), columns);
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_EQ(compiled("concat(name, $1, n)"), "ok");
  EXPECT_EQ(compiled("ts"), "ok");
  EXPECT_EQ(compiled("gone"), "engine: no column `gone` in this collection");
  EXPECT_EQ(columns, (std::vector<std::string>{"name", "n", "ts"}));

  // Declared date/time columns reach text formatted; a BIGINT does not.
  std::vector<RowValue> row = {RowValue::text("a"), RowValue::integer(3), RowValue::integer(0)};
  auto shown = [&](std::string_view text) {
    auto expr = must(compile_row_expr(scope, parse(text), columns));
    row.resize(columns.size(), RowValue::integer(0));
    return must(eval_row_expr(expr, row)).debug();
  };
  EXPECT_EQ(shown("ts::text"), R"(Text("1970-01-01T00:00:00Z"))");
  EXPECT_EQ(shown("d::text"), R"(Text("1970-01-01"))");
  EXPECT_EQ(shown("n::text"), R"(Text("3"))");

  // The clock is the statement's; its note and the parameter's land in the
  // context once each.
  EXPECT_EQ(shown("current_date"), "Int(86400000000)");
  EXPECT_EQ(shown("now()"), "Int(86400000005)");
  EXPECT_EQ(ctx.fold_notes, (std::vector<std::string>{
                                "$1 is folded at prepare by a value read into the plan",
                                "now()/current_date is folded at prepare, and a rebind takes a NEW clock"}));
}

}  // namespace
}  // namespace dravino::lang::compile

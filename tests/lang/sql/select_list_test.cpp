// Select items, row expressions and their functions, select expressions and
// the ranking check, with the nesting bounds of each grammar.
#include <gtest/gtest.h>

#include <string>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_outcome.h"

namespace dravino::lang::sql {
namespace {

using front::Parser;
using front::Statement;
using front::TokenKind;
using front::describe_token;
using parse::parse_one;
using front::tokenize;

using testing::Case;
using testing::expect_cases;
using testing::order_of;
using testing::select_outcome;

// `SELECT <items> FROM t`, each item as its expression and alias.
std::string items(std::string_view list) {
  // `SELECT ` puts seven bytes in front of the list, and reported positions count from the start
  // of the statement. In `1, -score, bm25(body, 'x')` the items therefore begin at bytes 7, 10 and
  // 18.
  auto r = parse_one(fmt::format("SELECT {} FROM t", list));
  if (!r) return r.error().display();
  std::string out;
  for (const SelectItem& item : std::get<Statement::Select>(r->node).select->items) {
    // Items are parted by `; ` because the debug text of a single item can itself contain commas.
    if (!out.empty()) out += "; ";
    out += debug_text(item.expr);
    // The alias is added as bare text without quotes, so `x "as"` ends in ` AS as`. An item
    // without an alias adds nothing.
    if (item.alias) out += " AS " + *item.alias;
  }
  return out;
}

// A row expression read on its own, as UPDATE ... SET and the row functions
// read one.
std::string row(std::string_view expr) {
  Parser p(tokenize(expr).value());
  // Reads one expression and stops at the first token that cannot continue it, without asking for
  // the end of the text. Positions in its errors count from the start of `expr`, unlike those from
  // `items`.
  auto r = row_expr(p);
  if (!r) return r.error().display();
  // Reports the token that was left over, so that an expression read halfway cannot pass for a
  // complete one.
  if (!p.at(TokenKind::End)) return "stopped at " + describe_token(p.current());
  return debug_text(*r);
}

// The ranking check of `ORDER BY <expr>`, or its error.
std::string score(std::string_view expr) {
  // The wrapper that an ascending score has in the debug text of the sort key. It is the same for
  // each score, so cutting it off leaves just the tree in the tables.
  const std::string_view prefix = "Some(Score { tree: ", suffix = ", descending: false })";
  std::string key = order_of(expr);
  if (key.starts_with(prefix) && key.ends_with(suffix)) {
    // The wrapper takes 19 characters in front and 22 behind. For `price - 1` the rest is
    // `Sub(Scalar("price"), Literal(1.0))`.
    return key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
  }
  // Errors and other kinds of sort key come back whole, so a table row can expect an error message
  // directly, and a key that is no ascending score shows up as a mismatch.
  return key;
}

TEST(SelectItems, EachItemIsSortedIntoItsForm) {
  // Unquoted `_id` and `_key` have forms of their own, whereas the quoted `"_ID"` is an ordinary
  // column. A ranking item keeps just the position of its text, not a tree. Division of a column
  // by a positive whole number becomes a divided group key, and the other arithmetic here is
  // refused. A single refused item fails the entire list. Intervals are held in microseconds: one
  // day is 24 * 3600 * 1000000 = 86400000000.
  expect_cases(items, {
      {"*, _id, _key, title", R"(Star; Id; Key; Column("title"))"},
      {"\"_ID\", t.title", R"(Column("_ID"); Column("title"))"},
      {"count(*) AS n, title t2, x \"as\"", R"(Aggregate { function: Count, argument: Star } AS n; Column("title") AS t2; Column("x") AS as)"},
      {"lower(title), title || '!', ts::date, now(), interval '1 day', current_date",
       R"(Function(Str { func: Lower, args: [Column("title")] }); Function(Concat(Column("title"), Lit(Str("!")))); )"
       R"(Function(CastDate(Column("ts"))); Function(Now); Function(Interval(86400000000)); Function(CurrentDate))"},
      {"lower, substring", R"(Column("lower"); Column("substring"))"},
      {"emb <-> $1 AS d", R"(OrderValue("expression at byte 7") AS d)"},
      {"1, -score, bm25(body, 'x')",
       R"(OrderValue("expression at byte 7"); OrderValue("expression at byte 10"); OrderValue("expression at byte 18"))"},
      {"ts / 3600", R"(Divided { column: "ts", divisor: 3600 })"},
      {"ts / 0", "unsupported: ts / 0: a divided group key takes a positive whole divisor"},
      {"ts / 2.5", "unsupported: `/` in a select list: arithmetic over an item is not an output column here (a row "
                   "expression adds an INTERVAL to a date or time, `ts + interval '1 day'`); select the item and "
                   "compute in the host"},
      {"a + 1, b", "unsupported: `+` in a select list: arithmetic over an item is not an output column here (a row "
                   "expression adds an INTERVAL to a date or time, `ts + interval '1 day'`); select the item and "
                   "compute in the host"},
      {"count(*) * 2", "unsupported: `*` in a select list: arithmetic over an item is not an output column here (a "
                       "row expression adds an INTERVAL to a date or time, `ts + interval '1 day'`); select the item "
                       "and compute in the host"},
      // A condition over the row is a WHERE predicate, never read as an alias.
      {"a = 'x'", "unsupported: `=` in a select list: a condition over the row is a WHERE predicate here, not an "
                  "output column; test it in WHERE, or select the columns and compare them in the host"},
      {"a, b OR (c = 1)", "unsupported: `OR` in a select list: a condition over the row is a WHERE predicate here, "
                          "not an output column; test it in WHERE, or select the columns and compare them in the "
                          "host"},
      {"lower(a) IS NULL", "unsupported: `IS` in a select list: a condition over the row is a WHERE predicate here, "
                           "not an output column; test it in WHERE, or select the columns and compare them in the "
                           "host"},
      {"a notnull", "unsupported: `NOTNULL` in a select list: a condition over the row is a WHERE predicate here, "
                    "not an output column; test it in WHERE, or select the columns and compare them in the host"},
      // A boolean word that ends the item is its alias, as PostgreSQL reads it.
      {"a or, b in", R"(Column("a") AS or; Column("b") AS in)"},
      {"a !~ 'x'", "refused: `!~` is Tier 3"},
      // The built-in functions are reached through pg_catalog too, and a
      // column through its schema and table.
      {"pg_catalog.lower(a), pg_catalog.foo(x)", "unsupported: function `FOO` is not in QL_CONTRACT §4"},
      {"pg_catalog.lower(a), s.t.c", R"(Function(Str { func: Lower, args: [Column("a")] }); Column("c"))"},
      {"a.b.c.d", "unsupported: a four-part name: a file is one database, so a column is `column`, `table.column` or "
                  "`schema.table.column`"},
      {"foo(x)", "unsupported: function `FOO` is not in QL_CONTRACT §4"},
      {"lower(foo(x))", "unsupported: function `FOO` is not in QL_CONTRACT §4.1 or §4.2"},
      {"coalesce(a, b)", "refused: `COALESCE` is Tier 2"},
      {"rank", "refused: `RANK` is Tier 3"},
      {"lead(x)", "refused: `LEAD` is Tier 3"},
      {"title rank", "refused: `RANK` is Tier 3"},
      {"title \"rank\"", R"(Column("title") AS rank)"},
      {"interval '1 day'::text", "syntax error at byte 23: expected `FROM`, found `::`"},
  });
}

// The spatial messages ask for `ST_Distance(geom, ST_MakePoint(lon,
// lat)::geography)`: a `::` inside a ranking call leaves the item the ranking
// value that ORDER BY reads, while any other `::` still makes a row
// expression.
TEST(SelectItems, CastInsideARankingCallKeepsTheRankingValue) {
  const std::string distance = "ST_Distance(geom, ST_MakePoint($1, $2)::geography)";
  // The second item in the list starts at byte 29: 7 for `SELECT `, then 22 for the first call
  // with its comma and space. A cast after the closing parenthesis turns the item into a row
  // expression, where ST_Distance is not a known function. ST_X is no ranking call, so a cast
  // inside it has the same effect and ST_MakePoint is what gets refused. A geography cast on a
  // plain column adds no node to the tree.
  expect_cases(items, {
      {distance + " AS d", R"(OrderValue("expression at byte 7") AS d)"},
      {"bm25(body, $1::text), " + distance,
       R"(OrderValue("expression at byte 7"); OrderValue("expression at byte 29"))"},
      {distance + "::float8", "unsupported: function `ST_DISTANCE` is not in QL_CONTRACT §4.1 or §4.2"},
      {"ST_X(ST_MakePoint(lon, lat)::geometry)", "unsupported: function `ST_MAKEPOINT` is not in QL_CONTRACT §4.1 or §4.2"},
      {"geom::geography", R"(Function(Column("geom")))"},
      {"lower(x)::text", R"(Function(CastText(Str { func: Lower, args: [Column("x")] })))"},
  });
  // `{0}` is used twice, so the select item and the sort key have exactly the same text.
  const std::string statement = fmt::format("SELECT {0} AS d FROM t ORDER BY {0}", distance);
  // Selecting the distance as well must not change how ORDER BY reads it: the sort key has to
  // equal the one parsed without that item.
  EXPECT_EQ(select_outcome(statement, [](const SelectStatement& s) { return s.order_by; }),
            order_of(distance)) << statement;
  // The comparison above would also hold if both sides gave the same error text, so this makes
  // sure that a distance score was really parsed.
  EXPECT_TRUE(order_of(distance).starts_with("Some(Score { tree: GeoDistance")) << order_of(distance);
}

TEST(RowExpressions, OperatorsCastsAndLiterals) {
  // Operators group from the left: `a - b + c` is an addition whose left side is the subtraction.
  // Subtracting an interval becomes adding its negative, so one hour turns into -3600000000
  // microseconds, while the subtraction of a column stays a `Sub`. Casts to `date`, `text` and
  // `varchar` wrap the value; `int`, `bigint` and `double precision` leave it unchanged. A
  // qualified name keeps its last part, so `b.c.d` reads as column `d`.
  expect_cases(row, {
      {"a || b || c", R"(Concat(Concat(Column("a"), Column("b")), Column("c")))"},
      {"a - b + c", R"(Add(Sub(Column("a"), Column("b")), Column("c")))"},
      {"(a || - -2) || 'x'", R"(Concat(Concat(Column("a"), Lit(Num(2.0, true))), Lit(Str("x"))))"},
      {"-'x' || a", "unsupported: unary minus applies to a number, not to Str(\"x\")"},
      {"-$1 || a", "unsupported: unary minus applies to a number, not to Param(1)"},
      {"ts::date::text", R"(CastText(CastDate(Column("ts"))))"},
      {"x::double precision::int || ''", R"(Concat(Column("x"), Lit(Str(""))))"},
      {"\"x\"::varchar", R"(CastText(Column("x")))"},
      {"x::vector", "unsupported: cast `::VECTOR` has no Tier-1 meaning in a row expression"},
      {"x:: 1", "syntax error at byte 1: expected a type after `::`"},
      {"now() - interval '1 hour'", "Add(Now, Interval(-3600000000))"},
      {"current_date + interval '1 day' || 'x'", "Concat(Add(CurrentDate, Interval(86400000000)), Lit(Str(\"x\")))"},
      {"a || ,", "syntax error at byte 5: expected a value, found `,`"},
      {"a || b.c.d", R"(Concat(Column("a"), Column("d")))"},
      // A row function's name without its call is a column's.
      {"age + 1 - left", R"(Sub(Add(Column("age"), Lit(Num(1.0, true))), Column("left")))"},
      {"age::bigint", R"(Column("age"))"},
  });
}

TEST(RowExpressions, FunctionCalls) {
  // Shared by the keyword form and the comma form, which must give the same tree. The two cannot
  // be mixed: after `FROM 2` a comma is a syntax error.
  const std::string substring = R"(Str { func: Substring, args: [Column("s"), Lit(Num(2.0, true)), Lit(Num(3.0, true))] })";
  // `position('a' IN s)` names the text sought first and `strpos(s, 'a')` names it last. Both are
  // stored with the searched string first, so the keyword form has to swap its operands.
  const std::string position = R"(Str { func: Position, args: [Column("s"), Lit(Str("a"))] })";
  // The template is checked and then dropped, so a call with 'YYYY-MM-DD' and a call without a
  // template give the same node.
  const std::string to_date = R"(ToDate(Column("t")))";
  // Omitted arguments are settled while parsing: ST_AsGeoJSON takes 9 digits, ST_AsEWKB takes
  // little-endian order, and a missing second argument of `age` is recorded as `None`. Limits are
  // tested on both sides, with 15 digits accepted and 16 refused. Byte order names match in either
  // case, since `xdr` gives `Big`. Units and templates must be quoted literals, except in
  // `extract`, which takes its unit as a bare word. `concat()` is accepted and gives an empty
  // argument list.
  expect_cases(row, {
      {"substring(s FROM 2 FOR 3)", substring},
      {"substr(s, 2, 3)", substring},
      {"substring(s FROM 2)", R"(Str { func: Substring, args: [Column("s"), Lit(Num(2.0, true))] })"},
      {"substring(s FROM 2, 3)", "syntax error at byte 18: expected `)`, found `,`"},
      {"position('a' IN s)", position},
      {"strpos(s, 'a')", position},
      {"upper(name)", R"(Str { func: Upper, args: [Column("name")] })"},
      {"char_length(t) || length(t)",
       R"(Concat(Str { func: Length, args: [Column("t")] }, Str { func: Length, args: [Column("t")] }))"},
      {"concat()", "Str { func: Concat, args: [] }"},
      {"replace(a, b)", R"(Str { func: Replace, args: [Column("a"), Column("b")] })"},
      {"split_part(a, ',', 2)", R"(Str { func: SplitPart, args: [Column("a"), Lit(Str(",")), Lit(Num(2.0, true))] })"},
      {"trim(s)", R"(Str { func: Trim, args: [Column("s")] })"},
      {"btrim(both)", "unsupported: trim(BOTH ... FROM s): QL_CONTRACT §4.1 names `trim`, which is btrim -- whitespace off both ends"},
      {"trim(s, 'x')", "syntax error at byte 6: expected `)`, found `,`"},
      {"date_trunc('month', ts)", R"(Trunc { unit: Month, arg: Column("ts") })"},
      {"date_trunc(month, ts)", "syntax error at byte 11: date_trunc takes a quoted unit, found `month`"},
      {"date_trunc('dow', ts)",
       "unsupported: date_trunc('dow', t): QL_CONTRACT §4.2 names year, month, day, hour, minute and second"},
      {"extract(epoch FROM ts)", R"(Extract { unit: Epoch, arg: Column("ts") })"},
      {"extract(fortnight FROM ts)",
       "unsupported: EXTRACT(fortnight FROM t): QL_CONTRACT §4.2 names YEAR, MONTH, DAY, DOW, HOUR, MINUTE, SECOND "
       "and EPOCH"},
      {"age(ts)", R"(Age { left: Column("ts"), right: None })"},
      {"age(a, b)", R"(Age { left: Column("a"), right: Some(Column("b")) })"},
      {"to_char(ts, 'YYYY')", R"(ToChar { arg: Column("ts"), format: "YYYY" })"},
      {"to_char(ts, 5)", "syntax error at byte 12: to_char takes a quoted template, found `5`"},
      {"to_date(t, 'YYYY-MM-DD')", to_date},
      {"to_date(t)", to_date},
      {"to_date(t, 'DD/MM/YYYY')",
       "unsupported: to_date(t, 'DD/MM/YYYY'): the literal grammar QL_CONTRACT §4.2 accepts is ISO-8601, so the only "
       "template is 'YYYY-MM-DD'"},
      {"to_timestamp(n)", R"(ToTimestamp(Column("n")))"},
      {"to_timestamp(n)::date", R"(CastDate(ToTimestamp(Column("n"))))"},
      {"lower(t)::text || 'x'", R"(Concat(CastText(Str { func: Lower, args: [Column("t")] }), Lit(Str("x"))))"},
      {"st_asgeojson(g)", R"(Geo { func: AsGeoJson(9), arg: Column("g") })"},
      {"ST_AsGeoJSON(g, 15)", R"(Geo { func: AsGeoJson(15), arg: Column("g") })"},
      {"st_asgeojson(g, 16)",
       "unsupported: st_asgeojson(g, 16): maxdecimaldigits is a whole number from 0 to 15; the options argument is "
       "not carried"},
      {"st_asgeojson(g, 2.5)",
       "unsupported: st_asgeojson(g, 2.5): maxdecimaldigits is a whole number from 0 to 15; the options argument is "
       "not carried"},
      {"st_asbinary(g, 'xdr')", R"(Geo { func: AsBinary(Big), arg: Column("g") })"},
      {"ST_AsEWKB(g)", R"(Geo { func: AsEwkb(Little), arg: Column("g") })"},
      {"st_asbinary(g, 'LE')", "unsupported: st_asbinary(g, 'LE'): the byte order is 'NDR' or 'XDR'"},
      {"ST_X(g, 1)", "unsupported: st_x(g, 1) takes one argument"},
      {"st_srid(g) || st_astext(g)",
       R"(Concat(Geo { func: Srid, arg: Column("g") }, Geo { func: AsText, arg: Column("g") }))"},
  });
}

TEST(RankingExpressions, SelectExpressionsAndTheCheck) {
  // Expected for a string and for a parameter standing directly in the arithmetic. The same two
  // are accepted as the vector of a distance operator, as the rows with `$1` and `'[1,2]'` show.
  const std::string kNotALeaf =
      "unsupported: a ranking expression is arithmetic over index leaves and numbers: a string or a bare parameter "
      "is not a leaf";
  // Shared by the distance operator's function form with the geography cast on the point and the
  // one with the cast on the column: either side may carry it, and the point comes out the same.
  const std::string kPoint = "PointArg { lon: Num(1.0, true), lat: Num(2.0, true) }";
  struct Row {
    // Both members own their text, since several expected strings are put together from `kPoint`
    // when the array is built.
    std::string text;
    std::string expected;
  };
  // Numbers become double literals and TRUE and false become 1.0 and 0.0. Unary plus leaves no
  // node, whereas a minus before a parenthesis becomes `Neg`. A distance operator needs a column
  // on its left, so `a <-> b <-> c` fails because its second operator has a distance there. For `a
  // +` the position 28 counts within the complete statement: 25 bytes stand before the expression
  // and three belong to it.
  const Row rows[] = {
      {"price * 2 + bm25(body, 'x')",
       R"(Add(Mul(Scalar("price"), Literal(2.0)), Bm25 { column: "body", query: TsQuery { source: Str("x"), tsquery_syntax: false, fuzzy: false } }))"},
      {"price - 1", R"(Sub(Scalar("price"), Literal(1.0)))"},
      {"-(a / +2)", R"(Neg(Div(Scalar("a"), Literal(2.0))))"},
      {"(emb <=> $1) * 0.5", R"(Mul(VectorDistance { column: "emb", op: Cosine, vector: Param(1) }, Literal(0.5)))"},
      {"(emb <-> '[1,2]') + 1", R"(Add(VectorDistance { column: "emb", op: L2, vector: Str("[1,2]") }, Literal(1.0)))"},
      {"ST_Distance(loc, ST_MakePoint(1, 2)::geography) + 1",
       "Add(GeoDistance { column: \"loc\", point: " + kPoint + " }, Literal(1.0))"},
      {"st_distance(geom::geography, ST_MakePoint(1, 2))", "GeoDistance { column: \"geom\", point: " + kPoint + " }"},
      {"search_score() * 2", "Mul(SearchScore, Literal(2.0))"},
      {"TRUE - false", "Sub(Literal(1.0), Literal(0.0))"},
      {"'abc' + 1", kNotALeaf},
      {"$1 * price", kNotALeaf},
      {"ST_MakePoint(1, 2) + 1", "unsupported: a geometry is not a ranking leaf: ST_Distance(col, point) is"},
      {"(loc <-> ST_MakePoint(1, 2)::geography) + 1",
       "unsupported: inside an arithmetic ranking a distance operator takes a vector literal or a parameter"},
      // The geography rule of the distance operator answers first.
      {"(loc <-> ST_MakePoint(1, 2)) + 1",
       "unsupported: `<->` to a point needs geography here. On geometry PostGIS orders by DEGREES, which stretches "
       "east-west distances away from the equator. dravino orders by metres only, so write `geom <-> "
       "ST_MakePoint(lon, lat)::geography`, which PostGIS also orders by metres."},
      {"st_distance(geom, ST_MakePoint(1, 2))",
       "unsupported: ST_Distance needs geography here. On geometry PostGIS returns DEGREES for SRID 4326 (0.02, not "
       "2,200 m). dravino returns metres only, so write `ST_Distance(geom, ST_MakePoint(lon, lat)::geography)`, which "
       "PostGIS also returns in metres."},
      {"ST_Distance(geom::geography, ST_MakeEnvelope(0, 0, 1, 1))",
       "unsupported: ST_Distance in a ranking takes a point: `ScoreExpr::Distance` is geodesic metres from one centre"},
      {"ts_rank_cd(to_tsvector('simple', body), to_tsquery('simple', 'cat'), 32)",
       "unsupported: ts_rank_cd's normalisation argument: the ranking here is BM25 (QL_CONTRACT §5 deviation 5) and has "
       "no ts_rank normalisation knob"},
      {"a <-> b <-> c",
       "unsupported: a distance operator takes an indexed column on its left: the index is what the walk reads"},
      {"2 <-> v", "unsupported: a distance operator takes an indexed column on its left: the index is what the walk reads"},
      {"emb <+> $1",
       "refused: `<+>` is Tier 3 -- QL_CONTRACT §4.5: `<+>` L1, halfvec, sparsevec and binary quantization operators "
       "have no atomic."},
      {"foo(x)", "unsupported: function `FOO` is not in QL_CONTRACT §4"},
      {"\"foo\"(x)", "unsupported: function `` is not in QL_CONTRACT §4"},
      {"a +", "syntax error at byte 28: expected a value, found `end of statement`"},
  };
  for (const Row& r : rows) EXPECT_EQ(score(r.text), r.expected) << r.text;
}

// Each grammar's operator chains and nestings end at the nesting limit.
TEST(RankingExpressions, NestingBounds) {
  auto repeat = [](std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
  };
  const std::string kTooDeep = "statement nests deeper than 32";
  // Takes the number of pairs, so `parens(2)` gives `((a))`.
  auto parens = [&](int n) { return repeat("(", n) + "a" + repeat(")", n); };
  // Parentheses leave no node, and a lone column stays a column sort key instead of a score. They
  // do use up nesting while being parsed: seven pairs fit and eight do not, far fewer than the 32
  // levels named in the message.
  EXPECT_EQ(order_of(parens(7)), R"(Some(Column { column: "a", descending: false }))");
  EXPECT_TRUE(order_of(parens(8)).ends_with(kTooDeep));
  // Twenty-nine terms of a sum, thirty-two of a concatenation.
  EXPECT_TRUE(order_of("a" + repeat(" + a", 28)).starts_with("Some(Score"));
  // The counts here are of added pieces, so the number of terms is one higher: 28 pieces make the
  // 29 terms that pass, and this thirtieth term is refused. The suffix alone is compared because
  // the message begins with a byte position.
  EXPECT_TRUE(order_of("a" + repeat(" + a", 29)).ends_with(kTooDeep));
  // A concatenation read directly by `row` gets further than a sum in ORDER BY: 31 pieces make 32
  // terms. Checking the start of the tree proves that the parse succeeded without spelling out the
  // nested result.
  EXPECT_TRUE(row("a" + repeat(" || a", 31)).starts_with("Concat("));
  EXPECT_TRUE(row("a" + repeat(" || a", 32)).ends_with(kTooDeep));
  // Thirty-one wrapping casts or calls inside the outermost row expression.
  EXPECT_TRUE(row("x" + repeat("::date", 31)).starts_with("CastDate("));
  EXPECT_TRUE(row("x" + repeat("::date", 32)).ends_with(kTooDeep));
  // A cast to `int` adds no node, so it must not count towards the limit. A thousand of them pass,
  // and the final `::date` shows that the chain was read to its end.
  EXPECT_TRUE(row("x" + repeat("::int", 1000) + "::date").starts_with("CastDate("));
  EXPECT_TRUE(row(repeat("lower(", 31) + "x" + repeat(")", 31)).starts_with("Str {"));
  EXPECT_TRUE(row(repeat("lower(", 32) + "x" + repeat(")", 32)).ends_with(kTooDeep));
  // Signs are folded into the number but still take a level each while they are read, so the bound
  // of 31 is the same as for a plain operand.
  EXPECT_TRUE(row(repeat("- ", 31) + "1 || a").starts_with("Concat("));
  EXPECT_TRUE(row(repeat("- ", 32) + "1 || a").ends_with(kTooDeep));
}

TEST(DebugText, EscapesAndShapes) {
  // The input is an ordinary literal whose escapes C++ resolves, so the column name holds a real
  // newline and a single backslash. The expected text is a raw string, so its backslashes are the
  // ones the debug text must print. The doubled quote in the SQL name stands for one quote
  // character.
  expect_cases(testing::predicate_of, {
      {"\"a\"\"b\\c\nd\" = 1", R"(Leaf(Compare { column: "a\"b\\c\nd", op: Eq, value: Num(1.0, true) }))"},
      {"\"café\" = 1e-5", R"(Leaf(Compare { column: "café", op: Eq, value: Num(1e-5, false) }))"},
  });
  EXPECT_EQ(items("upper(name)"), R"(Function(Str { func: Upper, args: [Column("name")] }))");
  // AND binds tighter than OR, so the two null tests form one branch and the negated test the
  // other. `IS NOT NULL` sets a flag on its leaf, while a leading NOT wraps the leaf in a node of
  // its own.
  EXPECT_EQ(testing::where_of("a IS NULL AND a IS NOT NULL OR NOT b IS MISSING"),
            R"([Or([And([Leaf(IsNull { column: "a", negated: false }), Leaf(IsNull { column: "a", negated: true })]), )"
            R"(Not(Leaf(IsMissing { column: "b" }))])])");
}

}  // namespace
}  // namespace dravino::lang::sql

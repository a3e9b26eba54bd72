// The GQL expression grammar and its function calls, read with the cursor in
// GQL mode as inside a GRAPH_TABLE body.
#include "lang/gql/expr.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "support/gql_text.h"
#include "support/small_stack.h"

namespace dravino::lang::gql {
namespace {

using testing::repeat;

using front::Parser;
using front::TokenKind;
using front::describe_token;
using front::tokenize;

using testing::gql_text;

// Returns a lexer error unchanged. On success it hands over the tree only when gql_expr has
// consumed every token up to End. gql_mode has to be set before gql_expr runs, because the same
// Parser class serves the other grammars too.
LangResult<ParsedExpr> parse_expr(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(tokens.error());
  Parser p(std::move(*tokens));
  p.gql_mode = true;
  auto expr = gql_expr(p);
  // gql_expr stops at the first token it cannot use and still succeeds, so the tail has to be
  // checked here. `a -> b` parses as `a` and stops at byte 2, which becomes the `left over: ->`
  // error; without this check the text would pass as a plain `a`.
  if (expr && !p.at(TokenKind::End)) {
    return std::unexpected(LangError::syntax("left over: " + describe_token(p.current()), p.byte_offset()));
  }
  return expr;
}

// The expression's text, or the error: a refusal by its construct, anything
// else by its display text.
std::string expr_outcome(std::string_view text) {
  auto expr = parse_expr(text);
  if (expr) return gql_text(*expr);
  // A refusal's text is just the name of the construct, so the prefix keeps it apart from a
  // rendered expression such as PATH_SUM. The other errors go through display(), which adds the
  // byte offset or the SQLSTATE that the tables compare.
  if (expr.error().kind() == LangError::Kind::Refused) return "refused " + expr.error().text();
  return expr.error().display();
}

// One table row. `expected` is whatever the test compares with: rendered text, an error message,
// or the list of children in ChildrenComeInWalkOrder. Both views point at string literals, so they
// outlive the table.
struct ExprCase {
  std::string_view text;
  std::string_view expected;
};

// Uses EXPECT rather than ASSERT, so one bad row does not hide the rows after it, and prints the
// input because the failure location is the same for every row.
void check(std::span<const ExprCase> cases) {
  for (const ExprCase& c : cases) EXPECT_EQ(expr_outcome(c.text), c.expected) << c.text;
}

// gql_text puts parentheses around each operator node, so the expected strings show the shape of
// the tree. From loosest to tightest the rows fix OR, AND, NOT, the comparisons, then the
// arithmetic levels with `^` on top.
TEST(GqlExpr, PrecedenceAndAssociativity) {
  // `^` groups from the left like the other binary operators: with c = 2, `c ^ 2 ^ 3` is (2 ^ 2) ^
  // 3 = 64, not 2 ^ 8 = 256. `||` and the distance operators also group left to right when mixed,
  // and both bind tighter than IN. IS NULL is a postfix on the whole comparison before it, so `a =
  // b IS NULL` tests the result of `a = b`, and it may be repeated.
  const ExprCase cases[] = {
      {"a = 1 OR b = 2 AND c = 3", "((a = 1) OR ((b = 2) AND (c = 3)))"},
      {"NOT a = b", "(NOT (a = b))"},
      {"NOT NOT a", "(NOT (NOT a))"},
      {"a + b * c ^ 2 ^ 3", "(a + (b * ((c ^ 2) ^ 3)))"},
      {"2 - 3 - 4", "((2 - 3) - 4)"},
      {"a / b % c * d", "(((a / b) % c) * d)"},
      {"a || b <-> c", "((a || b) <-> c)"},
      {"a <=> b <#> c", "((a <=> b) <#> c)"},
      {"a || b IN l", "((a || b) IN l)"},
      {"a + 1 < b || c", "((a + 1) < (b || c))"},
      {"a != b", "(a <> b)"},
      {"x IN (1, 2)", "(x IN (1, 2))"},
      {"x NOT IN $1", "(x NOT IN $1)"},
      {"NOT x IN l", "(NOT (x IN l))"},
      {"n.age IS NOT NULL", "(n.age IS NOT NULL)"},
      {"a IS NULL IS NOT NULL", "((a IS NULL) IS NOT NULL)"},
      {"a = b IS NULL", "((a = b) IS NULL)"},
      {"(a OR b) AND c", "((a OR b) AND c)"},
  };
  check(cases);
}

// A minus before a numeric literal is folded into the literal, even through parentheses or a
// second minus, so `- -5` is the literal 5, while `-x` stays an operator node. The row for
// -9223372036854775808 guards the lowest 64-bit integer, whose magnitude is one more than the
// highest one.
TEST(GqlExpr, PrimariesAndLiterals) {
  // An unquoted variable folds to lower case but the property after the dot keeps its case, so
  // `N.Age` becomes `n.Age`; quotes keep the variable's case too. `exists` and `count` are
  // ordinary names unless a body or an argument list follows. A `::vector` cast leaves no node
  // behind, and an EXISTS body may leave out MATCH, which the rendered text puts back.
  const ExprCase cases[] = {
      {"-5", "-5"},
      {"-x", "(-x)"},
      {"- -5", "5"},
      {"-(2.5)", "-2.5"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"- -x", "(-(-x))"},
      {"TRUE OR false", "(TRUE OR FALSE)"},
      {"null", "NULL"},
      {"'it''s'", "'it's'"},
      {"$3", "$3"},
      {"[]", "[]"},
      {"[1, 'a', [x]]", "[1, 'a', [x]]"},
      {"N.Age", "n.Age"},
      {"\"N\".Age", "N.Age"},
      {"n.\"first name\"", "n.first name"},
      {"exists", "exists"},
      {"count", "count"},
      {"CASE WHEN x THEN 1 END", "CASE WHEN x THEN 1 END"},
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", "CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END"},
      {"x::vector", "x"},
      {"x::VECTOR(3)", "x"},
      {"EXISTS { (a)-[:KNOWS]->(b) WHERE b.x > 1 }", "EXISTS { MATCH (a)-[:KNOWS]->(b) WHERE (b.x > 1) }"},
  };
  check(cases);
}

// Offsets count bytes from 0 and normally point at the offending token; when the text ends too
// soon they equal its length. In `CASE END` the word END is read as the operand, so the parser
// asks for WHEN only at byte 8, the end of the text.
TEST(GqlExpr, RefusesSqlFormsAndMalformedInput) {
  // Comparisons are the one binary level that does not chain, and the error points at the second
  // operator, byte 6 in `a = b = c`. Errors about IS point back at the IS itself, byte 2, not at
  // the token after it. `CAST(x AS VECTOR)` is rejected although `x::vector` parses, so the two
  // cast spellings are not interchangeable for vectors.
  const ExprCase cases[] = {
      {"a = b = c", "syntax error at byte 6: comparisons do not chain: write `a = b AND b = c`"},
      {"a < b >= c", "syntax error at byte 6: comparisons do not chain: write `a = b AND b = c`"},
      {"x IN ()", "syntax error at byte 6: expected an expression, found `)`"},
      {"x IS MISSING",
       "unsupported: `IS MISSING` is SQL's: inside a GQL body a missing property reads as NULL, so `IS NULL` is "
       "true for it; PROPERTY_NAMES(x) tells a missing property from a stored null"},
      {"x IS NOT MISSING",
       "unsupported: `IS MISSING` is SQL's: inside a GQL body a missing property reads as NULL, so `IS NULL` is "
       "true for it; PROPERTY_NAMES(x) tells a missing property from a stored null"},
      {"x IS 5", "syntax error at byte 2: `IS` after a value is `IS [NOT] NULL`"},
      {"x IS NOT", "syntax error at byte 2: `IS` after a value is `IS [NOT] NULL`"},
      {"a.b.c", "syntax error at byte 3: a property reference is `variable.property`, one level"},
      {"a.", "syntax error at byte 2: expected a property name, found `end of statement`"},
      {"CASE END", "syntax error at byte 8: expected `WHEN`, found `end of statement`"},
      {"CASE WHEN x 1 END", "syntax error at byte 12: expected `THEN`, found `1`"},
      {"CASE WHEN x THEN 1", "syntax error at byte 18: expected `END`, found `end of statement`"},
      {"x::geography",
       "unsupported: a geography is not a value of its own in a GQL expression: write `x::vector` as an operand of "
       "`<=>`, `<->` or `<#>`, and a shape inside ST_DWithin, ST_Intersects, ST_Within, ST_Contains or "
       "ST_Distance"},
      {"CAST(x AS VECTOR)",
       "unsupported: a vector is not a value of its own in a GQL expression: write `x::vector` as an operand of "
       "`<=>`, `<->` or `<#>`, and a shape inside ST_DWithin, ST_Intersects, ST_Within, ST_Contains or "
       "ST_Distance"},
      {"EXISTS (MATCH (n) RETURN n)",
       "syntax error at byte 0: `EXISTS` over a graph takes a GQL body in braces, `EXISTS { MATCH ... }`, not a "
       "SQL subquery in parentheses"},
      {"a -> b", "syntax error at byte 2: left over: ->"},
      {"->", "syntax error at byte 0: expected an expression, found `->`"},
      {"[1, 2", "syntax error at byte 5: expected `]`, found `end of statement`"},
      {"(a", "syntax error at byte 2: expected `)`, found `end of statement`"},
      {"+a", "syntax error at byte 0: expected an expression, found `+`"},
      {"x::vector(y)", "syntax error at byte 10: expected a literal or a parameter, found `y`"},
  };
  check(cases);
}

// Function names match in any letter case and are rendered in upper case. A quoted name is never a
// call, so `"lower"(x)` ends after the name and leaves the parenthesis over.
TEST(GqlExpr, FunctionCalls) {
  // The FROM/FOR spelling of SUBSTRING yields the same arguments as the comma spelling. Where a
  // wrong argument count is noticed decides the error: POWER reads its whole list and then counts,
  // giving SQLSTATE 42883, whereas NULLIF expects its comma as part of the grammar, so `nullif(a)`
  // is a syntax error at byte 8. COUNT is the aggregate that accepts `*` and DISTINCT; SUM shows
  // both being turned down.
  const ExprCase cases[] = {
      {"count(*)", "COUNT(*)"},
      {"count(DISTINCT n.city)", "COUNT(DISTINCT n.city)"},
      {"Array_Agg(n.x)", "ARRAY_AGG(n.x)"},
      {"lower(x) = LOWER(x)", "(LOWER(x) = LOWER(x))"},
      {"concat(a)", "CONCAT(a)"},
      {"substring(s FROM 2 FOR 3)", "SUBSTRING(s, 2, 3)"},
      {"substring(s FROM 2)", "SUBSTRING(s, 2)"},
      {"substring(s, 2, 3)", "SUBSTRING(s, 2, 3)"},
      {"power(2, 10) + abs(-1)", "(POWER(2, 10) + ABS(-1))"},
      {"element_id(n)", "ELEMENT_ID(n)"},
      {"path_length(p) > 2", "(PATH_LENGTH(p) > 2)"},
      {"nullif(a, b)", "NULLIF(a, b)"},
      {"coalesce(a, b, 'c')", "COALESCE(a, b, 'c')"},
      {"sum(DISTINCT n.x)", "unsupported: SUM(DISTINCT ...) is not in the aggregate pack; COUNT(DISTINCT x) is"},
      {"max(DISTINCT n.x)", "unsupported: MAX(DISTINCT ...) is not in the aggregate pack; COUNT(DISTINCT x) is"},
      {"sum(*)", "syntax error at byte 4: expected an expression, found `*`"},
      {"count(a, b)", "syntax error at byte 7: expected `)`, found `,`"},
      {"length(s, 2)", "LENGTH takes 1 arguments, not 2 (SQLSTATE 42883)"},
      {"power(2)", "POWER takes 2 arguments, not 1 (SQLSTATE 42883)"},
      {"substring(s)", "SUBSTRING takes 2 to 3 arguments, not 1 (SQLSTATE 42883)"},
      {"substring(s, 1, 2, 3)", "SUBSTRING takes 2 to 3 arguments, not 4 (SQLSTATE 42883)"},
      {"substring(s FOR 3)", "syntax error at byte 12: expected `)`, found `FOR`"},
      {"abs()", "syntax error at byte 4: expected an expression, found `)`"},
      {"labels(n, m)", "LABELS takes one argument (SQLSTATE 42883)"},
      {"nullif(a)", "syntax error at byte 8: expected `,`, found `)`"},
      {"\"lower\"(x)", "syntax error at byte 7: left over: ("},
      {"path_sum(p)", "refused PATH_SUM"},
      {"Vertex_Id(n)", "refused VERTEX_ID"},
      {"search(n.body, 'x')", "refused search()"},
      {"search_score(n)", "refused search()"},
      {"foo(1)",
       "function `foo` is not in the GQL expression pack, which holds ABS, SQRT, POWER, EXP, LN, LOWER, UPPER, "
       "TRIM, LENGTH, SUBSTRING, CONCAT, COALESCE, NULLIF, CAST, the aggregates COUNT, SUM, AVG, MIN, MAX and "
       "ARRAY_AGG, and the graph functions PATH_LENGTH, PATH_FIRST, PATH_LAST, NODES, EDGES, IS_ACYCLIC, "
       "IS_TRAIL, ELEMENT_ID, SOURCE_NODE_ID, DESTINATION_NODE_ID, LABELS, PROPERTY_NAMES and ARRAY_LENGTH "
       "(SQLSTATE 42883)"},
  };
  check(cases);
  // The `foo` row already compares the whole message, so these two check only its start. They show
  // that names which look like text-search or spatial functions fall through to the same error,
  // with the name spelled as the query wrote it.
  EXPECT_TRUE(expr_outcome("to_tsquery('simple', 'x')").starts_with("function `to_tsquery` is not in the GQL expression"));
  EXPECT_TRUE(expr_outcome("St_Buffer(x)").starts_with("function `St_Buffer` is not in the GQL expression"));
}

// Type aliases are resolved while parsing, so `Int` renders as BIGINT and `timestamp with time
// zone` as TIMESTAMPTZ.
TEST(GqlExpr, Casts) {
  // `::` binds tighter than the unary minus: `-5::text` casts 5 and then negates the cast, so here
  // the minus is not folded into the literal. Repeated casts nest from the left, the first one
  // written being the innermost.
  const ExprCase cases[] = {
      {"x::text", "CAST(x AS TEXT)"},
      {"x::Int", "CAST(x AS BIGINT)"},
      {"x::date", "CAST(x AS DATE)"},
      {"x::timestamptz", "CAST(x AS TIMESTAMPTZ)"},
      {"CAST(x AS timestamp with time zone)", "CAST(x AS TIMESTAMPTZ)"},
      {"x::double precision", "CAST(x AS DOUBLE PRECISION)"},
      {"x::bool = true", "(CAST(x AS BOOLEAN) = TRUE)"},
      {"CAST(n.doc AS JSONB)", "CAST(n.doc AS JSONB)"},
      {"x::text::bigint", "CAST(CAST(x AS TEXT) AS BIGINT)"},
      {"-5::text", "(-CAST(5 AS TEXT))"},
      {"x::float8", "unsupported: column type `FLOAT8` has no Kind in docs/core/FORMAT_V2.md"},
      {"x::halfvec", "refused HALFVEC"},
      {"x::", "syntax error at byte 3: expected a column type, found `end of statement`"},
      {"CAST(x AS GEOMETRY)",
       "unsupported: a geometry is not a value of its own in a GQL expression: write `x::vector` as an operand of "
       "`<=>`, `<->` or `<#>`, and a shape inside ST_DWithin, ST_Intersects, ST_Within, ST_Contains or "
       "ST_Distance"},
      {"CAST(x text)", "syntax error at byte 7: expected `AS`, found `text`"},
  };
  check(cases);
}

// These calls become host nodes whose query side is an operand, not an expression, which is why it
// renders as Str, Param or Num instead of GQL text.
TEST(GqlExpr, HostForms) {
  // A to_tsvector and to_tsquery pair around `@@` collapses into one match of field and query,
  // with the configuration name checked in any letter case and then dropped. ST_DWithin reaches
  // the same node through a `::geography` cast or a fourth argument `true`. `ST_Crosses(` is
  // refused although its arguments never come, so the name alone decides.
  const ExprCase cases[] = {
      {"bm25(n.body, 'fast car')", "bm25(n.body, Str(\"fast car\"))"},
      {"to_tsvector('simple', n.body) @@ to_tsquery('simple', $1)", "match(n.body, Param(1))"},
      {"TO_TSVECTOR('SIMPLE', n.a || n.b) @@ to_tsquery('simple', 'x')", "match((n.a || n.b), Str(\"x\"))"},
      {"n.emb <=> $1::vector", "(n.emb <=> $1)"},
      {"ST_DWithin(n.loc, ST_MakePoint(1, 2)::geography, 500)",
       "ST_DWITHIN(n.loc, Point(PointArg { lon: Num(1.0, true), lat: Num(2.0, true) }), Num(500.0, true))"},
      {"ST_DWithin(n.loc, ST_MakePoint(1, 2), 500, true)",
       "ST_DWITHIN(n.loc, Point(PointArg { lon: Num(1.0, true), lat: Num(2.0, true) }), Num(500.0, true))"},
      {"st_within(n.g, $1)", "ST_WITHIN(n.g, GeoJson(Param(1)))"},
      {"ST_Distance(n.loc, ST_MakePoint(1, 2)::geography) < 10",
       "(ST_DISTANCE(n.loc, Point(PointArg { lon: Num(1.0, true), lat: Num(2.0, true) })) < 10)"},
      {"to_tsvector('simple', n.body)",
       "syntax error at byte 29: expected `@@` after to_tsvector, found `end of statement`: a text vector is read "
       "only by a match"},
      {"to_tsvector('german', n.body) @@ to_tsquery('simple', 'x')", "refused to_tsvector('german', ...)"},
      {"ST_DWithin(n.loc::geography, ST_MakePoint(1, 2), 500)",
       "unsupported: a geography is not a value of its own in a GQL expression: write `x::vector` as an operand "
       "of `<=>`, `<->` or `<#>`, and a shape inside ST_DWithin, ST_Intersects, ST_Within, ST_Contains or "
       "ST_Distance"},
      {"ST_Covers(n.g, $1)", "refused ST_COVERS"},
      {"ST_Crosses(", "refused ST_CROSSES"},
      {"bm25(n.body)", "syntax error at byte 11: expected `,`, found `)`"},
  };
  check(cases);
  // With neither the cast nor the fourth argument the call is not known to mean geography, so it
  // is refused instead of guessing the unit of 500.
  EXPECT_TRUE(expr_outcome("ST_DWithin(n.loc, ST_MakePoint(1, 2), 500)").starts_with("unsupported: ST_DWithin needs "
                                                                                 "geography here."));
}

// One `x` plus 299 repeats makes 300 arguments. That is far beyond the nesting limit of 32, so it
// also shows that arguments sit side by side and do not each use up a level.
TEST(GqlExpr, ConcatTakesAnyNumberOfArguments) {
  auto expr = parse_expr("concat(x" + repeat(", x", 299) + ")");
  ASSERT_TRUE(expr) << expr.error().display();
  EXPECT_EQ(expr->as<ParsedExpr::Scalar>()->args.size(), 300u);
}

// children() follows the written order: for CASE the operand, then each WHEN with its THEN, then
// ELSE. Only expressions count as children, so the query text of bm25, the `*` of COUNT and the
// body of EXISTS do not appear.
TEST(GqlExpr, ChildrenComeInWalkOrder) {
  const ExprCase cases[] = {
      {"CASE o WHEN w1 THEN t1 WHEN w2 THEN t2 ELSE e END", "o w1 t1 w2 t2 e"},
      {"CASE WHEN w THEN t END", "w t"},
      {"x NOT IN (a, b)", "x a b"},
      {"x IN l", "x l"},
      {"a <-> b", "a b"},
      {"bm25(f, 'q')", "f"},
      {"count(*)", ""},
      {"count(x)", "x"},
      {"EXISTS { (a) WHERE a.x }", ""},
  };
  for (const ExprCase& c : cases) {
    auto expr = parse_expr(c.text);
    ASSERT_TRUE(expr) << c.text;
    std::string names;
    // The space goes before each name except the first, so an expression without children gives an
    // empty string.
    for (const ParsedExpr* child : expr->children()) names += (names.empty() ? "" : " ") + gql_text(*child);
    EXPECT_EQ(names, c.expected) << c.text;
  }
}

// An aggregate at any depth counts, including one in the field of bm25 or in an IN list. An EXISTS
// body is a query of its own, so a count inside it does not make the outer expression an
// aggregate. The string 'count' shows that the check looks at nodes, not at text.
TEST(GqlExpr, HasAggregateLooksThroughEveryChildButExistsBodies) {
  const std::pair<std::string_view, bool> cases[] = {
      {"x", false},
      {"count(*)", true},
      {"1 + -sum(x)", true},
      {"CASE WHEN x THEN 1 ELSE max(y) END", true},
      {"coalesce(a, avg(b))", true},
      {"[1, array_agg(x)]", true},
      {"x <=> min(y)", true},
      {"bm25(count(x), 'q')", true},
      {"ST_Distance(n.loc, ST_MakePoint(1, 2)::geography)", false},
      {"x IN (1, count(y))", true},
      {"EXISTS { (a) WHERE count(a) > 1 }", false},
      {"lower(x) || 'count'", false},
  };
  for (const auto& [text, expected] : cases) {
    auto expr = parse_expr(text);
    ASSERT_TRUE(expr) << text;
    EXPECT_EQ(expr->has_aggregate(), expected) << text;
  }
}

TEST(GqlExpr, NestingLimitCountsGroupsAndEveryOperatorNode) {
  // The outermost expression holds one level, so 31 groups inside it fill
  // the 32 the parser allows.
  EXPECT_TRUE(parse_expr(repeat("(", 31) + "x" + repeat(")", 31)));
  // The 32 opening parentheses take bytes 0 to 31, so the error for the 33rd level points at the
  // `x` at byte 32.
  EXPECT_EQ(expr_outcome(repeat("(", 32) + "x" + repeat(")", 32)),
            "syntax error at byte 32: statement nests deeper than 32");
  // A chain without parentheses still uses one level per operator, since each operator wraps the
  // tree built so far: 31 operators fit beside the outermost level and the 32nd does not.
  for (std::string_view op : {" OR ", " AND ", " + ", " * ", " ^ ", " || ", " <-> "}) {
    EXPECT_TRUE(parse_expr("x" + repeat(std::string(op) + "x", 31))) << op;
    // Compares text(), which has no byte offset, because the offset would change with the length
    // of each operator.
    EXPECT_EQ(parse_expr("x" + repeat(std::string(op) + "x", 32)).error().text(), "statement nests deeper than 32")
        << op;
  }
  // Postfix operators, casts and the prefix NOT nest by repetition as well, so each has the same
  // edge between 31 and 32.
  EXPECT_TRUE(parse_expr("x" + repeat(" IS NULL", 31)));
  EXPECT_FALSE(parse_expr("x" + repeat(" IS NULL", 32)));
  EXPECT_TRUE(parse_expr("x" + repeat("::text", 31)));
  EXPECT_FALSE(parse_expr("x" + repeat("::text", 32)));
  EXPECT_TRUE(parse_expr(repeat("NOT ", 31) + "x"));
  EXPECT_FALSE(parse_expr(repeat("NOT ", 32) + "x"));
}

// Changes a copy at two places, one behind an owning pointer and one in a vector, then compares
// the source with a fresh parse. A child shared between the two trees would carry the change back
// into the source.
TEST(GqlExpr, CopiesAreDeep) {
  const std::string text = "CASE x WHEN 1 THEN EXISTS { (a)-[e]->(b) } ELSE count(DISTINCT y) END IN (l, [2])";
  auto expr = parse_expr(text);
  ASSERT_TRUE(expr);
  ParsedExpr copy = *expr;
  EXPECT_EQ(copy, *expr);
  // The IN after END makes the list the root and the CASE its left side. std::get throws if the
  // tree has another shape, which fails the test.
  auto& in_list = std::get<ParsedExpr::InList>(copy.node);
  auto& case_expr = std::get<ParsedExpr::Case>(in_list.expr->node);
  **case_expr.otherwise = *parse_expr("z");
  in_list.items[1] = *parse_expr("[3]");
  EXPECT_NE(copy, *expr);
  // Equality and rendered text are both checked, so a field that one of them overlooks can still
  // be caught by the other.
  EXPECT_EQ(*expr, *parse_expr(text));
  EXPECT_EQ(gql_text(*expr), gql_text(*parse_expr(text)));
  // Equality has to see the operator and the inside of an EXISTS body, while `n.x` and `N.x` are
  // equal because the variable was folded when parsed.
  EXPECT_NE(*parse_expr("a + b"), *parse_expr("a - b"));
  EXPECT_NE(*parse_expr("EXISTS { (a) }"), *parse_expr("EXISTS { (b) }"));
  EXPECT_EQ(*parse_expr("n.x"), *parse_expr("N.x"));
}

}  // namespace
}  // namespace dravino::lang::gql

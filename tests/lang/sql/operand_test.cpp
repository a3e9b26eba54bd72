/*
 * Checks the operand grammar, the debug text of operands, calls and geometry arguments, and the
 * copying of operand trees. Most tests turn SQL text into an `Operand` through `parse_operand` and
 * compare its debug text, or the displayed error, with an expected string, so one table can hold
 * both accepted and refused input. The cast and nesting tests drive `operand` on a `Parser` of
 * their own, because the geometry cast, the leftover tokens and the depth are read from that
 * parser afterwards. The debug tests build values by hand, which pins the format the other tests
 * depend on.
 */
#include "lang/sql/operand.h"

#include <gtest/gtest.h>

#include <string>

#include "lang/debug_render.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"

namespace dravino::lang::sql {
namespace {

using front::NumberValue;
using front::Parser;
using front::TokenKind;
using front::tokenize;

// Folds both outcomes into one string: the debug text of the operand on success, the displayed
// error otherwise. An expected error in a table therefore also proves that the parse failed.
std::string operand_text(std::string_view text) {
  auto r = parse_operand(text);
  return r ? debug_text(*r) : r.error().display();
}

// In SQL `--` opens a comment, so a space follows each sign. A level of negation thus takes two
// bytes, which fixes the byte positions expected by the nesting test.
std::string minus_signs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "- ";
  return s;
}

TEST(OperandGrammar, LiteralsParametersAndNegation) {
  const std::string not_a_value =
      " where a value stands: a value here is a literal, a parameter, a negated number, a scalar subquery `(SELECT "
      "col FROM t WHERE _key = ...)` or a pgcrypto call over these, fixed before any row is read";
  struct Case {
    std::string_view text;
    // Owns its text because some rows are joined with `not_a_value`; a view of such a temporary
    // would dangle once the array is built.
    std::string result;
  };
  // Negation is folded into the number, so `- -3` gives 3.0 and no negation node, while the flag
  // after the value still marks a whole number. Parentheses and the `::int` cast leave no trace in
  // the tree either. Byte positions count from zero, and the end of the text is reported at its
  // length: `(1` fails at byte 2.
  const Case cases[] = {
      {"null", "Null"},
      {"True", "Bool(true)"},
      {"FALSE", "Bool(false)"},
      {"'it''s'", "Str(\"it's\")"},
      {"$7", "Param(7)"},
      {"-5", "Num(-5.0, true)"},
      {"-2.5", "Num(-2.5, false)"},
      {"- -3", "Num(3.0, true)"},
      {"-3::int", "Num(-3.0, true)"},
      {"-$1", "unsupported: unary minus applies to a number, not to Param(1)"},
      {"-'x'", "unsupported: unary minus applies to a number, not to Str(\"x\")"},
      {"-null", "unsupported: unary minus applies to a number, not to Null"},
      {"(1)", "Num(1.0, true)"},
      {"((-2))::int", "Num(-2.0, true)"},
      {"(1", "syntax error at byte 2: expected `)`, found `end of statement`"},
      // A name stands for a column or a call over the row, which no value is.
      {"\"null\"", "unsupported: column `\"null\"`" + not_a_value},
      {"price", "unsupported: column `price`" + not_a_value},
      {"lower(x)", "unsupported: function `LOWER`" + not_a_value},
      {"crypt($1, 'salt')", R"(Call(CallExpr { name: "crypt", args: [Param(1), Str("salt")] }))"},
      {"pg_catalog.gen_salt('bf')", R"(Call(CallExpr { name: "gen_salt", args: [Str("bf")] }))"},
      {"crypt($1, pw)", "unsupported: column `pw`" + not_a_value},
      {"coalesce", "refused: `COALESCE` is Tier 2 -- QL_CONTRACT §4.1: COALESCE is a row expression and waits on "
                   "the PROJECTION-EXPRESSION surface (§7 item 5); in a WHERE it is row-bound and never an index "
                   "range (§6). `col IS NULL` and `col IS MISSING` test a member directly."},
      {"", "syntax error at byte 0: expected a literal or a parameter, found `end of statement`"},
      {"1 2", "syntax error at byte 2: expected `end of statement`, found `2`"},
  };
  for (const auto& c : cases) EXPECT_EQ(operand_text(c.text), c.result) << c.text;
}

// Both numbers go through a path that a double alone could not carry. 9007199254740993 is 2^53 +
// 1, which a double rounds to 9007199254740992.
TEST(OperandGrammar, NegationKeepsTheExactInteger) {
  Operand n = parse_operand("-9223372036854775808").value();
  const auto* num = n.as<Operand::Num>();
  ASSERT_NE(num, nullptr);
  // The digits without their sign are one above INT64_MAX. Clamping them before the negation would
  // give -9223372036854775807, so the sign has to be applied to the exact value first.
  EXPECT_EQ(num->exact.saturating_i64(), INT64_MIN);
  EXPECT_EQ(parse_operand("- - 9007199254740993").value().as<Operand::Num>()->exact.saturating_i64(),
            9007199254740993);
}

TEST(OperandGrammar, ScalarSubqueries) {
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  // The schema `public` is dropped from the table name, while another schema is joined to it by a
  // NUL, shown as `s\0t`. Keywords match in either case but `_key` does not, so `_KEY` is refused.
  // Quoting `rank` makes it a plain column name and avoids the refusal of the window function.
  const Case cases[] = {
      {"(SELECT v FROM t WHERE _key = 'k')",
       "Subquery(ScalarSubquery { column: \"v\", table: \"t\", key: Str(\"k\") })"},
      {"(select t.v from public.t where t._key = $2)",
       "Subquery(ScalarSubquery { column: \"v\", table: \"t\", key: Param(2) })"},
      {"(select v from s.t where _key = -1)",
       "Subquery(ScalarSubquery { column: \"v\", table: \"s\\0t\", key: Num(-1.0, true) })"},
      {"(select v from t where _key = (select k from u where _key = 'a'))",
       "Subquery(ScalarSubquery { column: \"v\", table: \"t\", key: Subquery(ScalarSubquery { column: \"k\", "
       "table: \"u\", key: Str(\"a\") }) })"},
      {"(select v from t where a = 1)",
       "unsupported: a scalar subquery reads ONE row by key: write `WHERE _key = ...`"},
      {"(select v from t where _KEY = 1)",
       "unsupported: a scalar subquery reads ONE row by key: write `WHERE _key = ...`"},
      {"(select v from t where _key = 1 limit 1)", "syntax error at byte 32: expected `)`, found `limit`"},
      {"(select v t where _key = 1)", "syntax error at byte 10: expected `FROM`, found `t`"},
      {"(select v from t where _key < 1)", "syntax error at byte 28: expected `=`, found `<`"},
      {"(select v from a.b.c where _key = 1)",
       "unsupported: a three-part name: a file is one database, so a name is `table` or `schema.table`"},
      {"(select rank from t where _key = 1)",
       "refused: `RANK` is Tier 3 -- QL_CONTRACT §4.7: window functions have no atomic."},
      {"(select \"rank\" from t where _key = 1)",
       "Subquery(ScalarSubquery { column: \"rank\", table: \"t\", key: Num(1.0, true) })"},
      {"(select v from t where _key = 1)::text", "syntax error at byte 32: expected `end of statement`, found `::`"},
  };
  for (const auto& c : cases) EXPECT_EQ(operand_text(c.text), c.result) << c.text;
}

TEST(OperandGrammar, Casts) {
  struct Case {
    std::string_view text;
    std::string_view result;
    // True after a `::geometry` cast, false after `::geography`, empty when neither was read. A
    // later `::text` does not clear it.
    std::optional<bool> geo_cast;
  };
  const Case cases[] = {
      {"'5'::int", "Str(\"5\")", std::nullopt},
      {"5::bigint::text", "Num(5.0, true)", std::nullopt},
      {"$1::text", "Param(1)", std::nullopt},
      {"1::double precision", "Num(1.0, true)", std::nullopt},
      {"'POINT(1 2)'::geometry", "Str(\"POINT(1 2)\")", true},
      {"'POINT(1 2)'::geography::text", "Str(\"POINT(1 2)\")", false},
      {"'x'::varchar", "unsupported: cast `::VARCHAR` has no Tier-1 meaning here", std::nullopt},
      {"1::numeric(10,2)", "unsupported: cast `::NUMERIC` has no Tier-1 meaning here", std::nullopt},
      {"1::double", "syntax error at byte 9: expected `PRECISION`, found `end of statement`", std::nullopt},
      {"1:: 2", "syntax error at byte 4: expected a type after `::`", std::nullopt},
      {"'x'::\"text\"", "syntax error at byte 5: expected a type after `::`", std::nullopt},
  };
  for (const auto& c : cases) {
    Parser p(tokenize(c.text).value());
    auto r = operand(p);
    std::string got = r ? debug_text(*r) : r.error().display();
    // `operand` may return with tokens left over, where `parse_operand` insists on the end of the
    // statement. The suffix makes such a partial read fail the comparison.
    if (r && !p.at(TokenKind::End)) got += " (not at the end)";
    EXPECT_EQ(got, c.result) << c.text;
    // The cast is compared just for successful parses; the `nullopt` in the error rows is filler.
    if (r) {
      EXPECT_EQ(p.geo_cast, c.geo_cast) << c.text;
    }
  }
}

TEST(OperandGrammar, NestingLimitCountsEachMinus) {
  // The operand itself takes one level and each minus another, so 31 signs use exactly 32 levels.
  // An odd number of signs leaves 7 negative.
  EXPECT_EQ(operand_text(minus_signs(31) + "7"), "Num(-7.0, true)");
  // With 32 signs the number would sit on level 33. The error points at the 7, after 32 signs of
  // two bytes each, hence byte 64.
  EXPECT_EQ(operand_text(minus_signs(32) + "7"), "syntax error at byte 64: statement nests deeper than 32");
  const std::string text = minus_signs(31) + "7";
  Parser p(tokenize(text).value());
  ASSERT_TRUE(operand(p));
  // Each level entered must be left again, or a parser that goes on to read more operands would
  // reach the limit too early.
  EXPECT_EQ(p.depth(), 0u);
}

TEST(OperandDebug, RecordsListsTextsAndFloats) {
  using namespace std::string_literals;
  const Operand key{Operand::Str{"a\"b\\\n\t\r"s + std::string(1, '\0') + "\x01é"}};
  EXPECT_EQ(debug_text(key), "Str(\"a\\\"b\\\\\\n\\t\\r\\0\\u{1}é\")");

  CallExpr call{"crypt", {Operand{Operand::Param{1}}}};
  call.args.push_back(Operand{Operand::Call{Box<CallExpr>::make(CallExpr{"gen_salt", {Operand{Operand::Str{"bf"}}}})}});
  EXPECT_EQ(debug_text(Operand{Operand::Call{Box<CallExpr>::make(call)}}),
            "Call(CallExpr { name: \"crypt\", args: [Param(1), Call(CallExpr { name: \"gen_salt\", args: "
            "[Str(\"bf\")] })] })");
  EXPECT_EQ(debug_text(CallExpr{"gen_random_uuid", {}}), "CallExpr { name: \"gen_random_uuid\", args: [] }");

  // The exact part is left empty and does not show in the text. The values bracket the switch to
  // exponent form: 0.0001 and 123456789012345.6 print plainly, 1.5e-5 and 1e16 with an exponent.
  // Negative zero keeps its sign.
  auto num = [](double v, bool integer) { return debug_text(Operand{NumberValue{v, integer, {}}}); };
  EXPECT_EQ(num(2, true), "Num(2.0, true)");
  EXPECT_EQ(num(0.25, false), "Num(0.25, false)");
  EXPECT_EQ(num(-0.0, false), "Num(-0.0, false)");
  EXPECT_EQ(num(1e16, true), "Num(1e16, true)");
  EXPECT_EQ(num(1.5e-5, false), "Num(1.5e-5, false)");
  EXPECT_EQ(num(0.0001, false), "Num(0.0001, false)");
  EXPECT_EQ(num(123456789012345.6, false), "Num(123456789012345.6, false)");
  EXPECT_EQ(num(-2.5e300, false), "Num(-2.5e300, false)");
}

TEST(OperandDebug, GeoArgs) {
  auto num = [](double v) { return Operand{NumberValue{v, false, {}}}; };
  GeoArg point{GeoArg::Point{PointArg{num(1), num(2)}}};
  EXPECT_EQ(debug_text(point), "Point(PointArg { lon: Num(1.0, false), lat: Num(2.0, false) })");
  EXPECT_EQ(point.operands().size(), 2u);

  GeoArg envelope{GeoArg::Envelope{num(0), num(1), num(2), Operand{Operand::Param{3}}}};
  EXPECT_EQ(debug_text(envelope),
            "Envelope { minlon: Num(0.0, false), minlat: Num(1.0, false), maxlon: Num(2.0, false), maxlat: "
            "Param(3) }");
  // Stops the test on a wrong count, since the index 3 below would otherwise read past the end.
  ASSERT_EQ(envelope.operands().size(), 4u);
  // The operands come in the order minlon, minlat, maxlon, maxlat, so index 3 is the parameter
  // given as maxlat.
  EXPECT_EQ(*envelope.operands()[3], (Operand{Operand::Param{3}}));

  GeoArg encoded{GeoArg::Encoded{Operand{Operand::Param{1}}, GeoFormat::Wkb}};
  EXPECT_EQ(debug_text(Operand{Operand::Geo{Box<GeoArg>::make(encoded)}}),
            "Geo(Encoded { source: Param(1), format: Wkb })");
  EXPECT_EQ(debug_text(GeoArg{GeoArg::GeoJson{Operand{Operand::Str{"{}"}}}}), "GeoJson(Str(\"{}\"))");
}

TEST(OperandTree, CopiesAreDeep) {
  Operand original = parse_operand("(select v from t where _key = (select k from u where _key = 'a'))").value();
  Operand copy = original;
  EXPECT_EQ(copy, original);
  // Reaches the key of the outer query inside the copy; the next step changes the table of the
  // query nested in it, two boxes down. If a box were shared between the two trees, the original
  // would change too and the trees would still compare equal.
  auto& inner = std::get<Operand::Subquery>(copy.value).query->key;
  std::get<Operand::Subquery>(inner.value).query->table = "changed";
  EXPECT_NE(copy, original);
  EXPECT_EQ(debug_text(original),
            "Subquery(ScalarSubquery { column: \"v\", table: \"t\", key: Subquery(ScalarSubquery { column: \"k\", "
            "table: \"u\", key: Str(\"a\") }) })");
}

}  // namespace
}  // namespace dravino::lang::sql

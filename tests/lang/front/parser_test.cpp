/*
 * Drives the parser's cursor and its small building blocks directly, without a database, and
 * checks the errors that parse_one gives for texts it cannot begin. Most tests build a Parser over
 * the tokens of a short text, call one method and compare the result or the whole error line. The
 * cursor moves as tokens are consumed, so tests that try two readings of one text use two parsers.
 * The later tests cover the parts that other parsing leans on: stored names, refusal probes, the
 * scan for GRAPH_TABLE and the nesting guard.
 */
#include "lang/front/parser.h"

#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

#include "lang/front/lexer.h"
#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"

namespace dravino::lang::front {
namespace {

using parse::parse_one;

using namespace std::string_view_literals;

// The text must tokenize: value() is taken without a check, so lexer faults are tested through
// parse_one instead.
Parser parser_over(std::string_view text) { return Parser(tokenize(text).value()); }

// Folds success and failure into one string, so a table can list a name or an error in the same
// column.
std::string outcome(const LangResult<std::string>& r) { return r ? std::string(*r) : r.error().display(); }

TEST(ParseOne, DispatchesOnTheFirstWord) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The choice rests on the first token. A quoted `"select"` is a name and begins nothing, an
  // unknown word is echoed in upper case, and known but unsupported openings get their own
  // refusal. A lexer fault comes through with its own offset: the open quote in `SELECT 'x` is at
  // byte 7.
  const Case cases[] = {
      {"", "syntax error at byte 0: expected a statement, found `end of statement`"},
      {";", "syntax error at byte 0: expected a statement, found `;`"},
      {"  \"select\" 1", "syntax error at byte 2: expected a statement, found `\"select\"`"},
      {"foo bar", "syntax error at byte 0: `FOO` does not begin a statement"},
      {"WITH t AS (SELECT 1) SELECT * FROM t",
       "refused: `WITH` is Tier 2 -- QL_CONTRACT §2: a non-recursive WITH is materialised once, bounded by "
       "QueryBudget rows; WITH RECURSIVE is Tier 3 (recursion is a GRAPH_TABLE pattern)."},
      {"values (1)", "refused: `VALUES` is Tier 2 -- QL_CONTRACT §2: a VALUES list as a relation is a constant table "
                     "with no collection behind it; rows are written with `INSERT INTO t VALUES (...)`, and constants "
                     "are selected with SELECT without FROM."},
      {"similar to x", "refused: `SIMILAR TO` is Tier 3 -- QL_CONTRACT §3: SIMILAR TO has no index atomic."},
      {"EXPLAIN (COSTS OFF) SELECT 1",
       "unsupported: EXPLAIN takes no options here: it always runs the statement and always prints the plan, the "
       "filters, the order and the QueryWork counters"},
      {"explain analyze select 1",
       "unsupported: EXPLAIN takes no options here: it always runs the statement and always prints the plan, the "
       "filters, the order and the QueryWork counters"},
      {"SELECT 'x", "syntax error at byte 7: unterminated string literal"},
  };
  for (const auto& c : cases) {
    auto r = parse_one(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
}

TEST(ParserCursor, LookAheadIsClampedToEnd) {
  Parser p = parser_over("a b");
  EXPECT_EQ(p.peek_at(1).text(), "b");
  // There are three tokens, a, b and End; looking past the last one answers End instead of reading
  // outside the list.
  EXPECT_EQ(p.peek_at(7).kind, TokenKind::End);
  EXPECT_EQ(p.peek_keyword_at(1), "B");
  p.advance();
  p.advance();
  // Advancing at End returns End again and stays there, so a loop that runs on cannot leave the
  // list; the offset remains 3, the length of the text.
  EXPECT_EQ(p.advance().kind, TokenKind::End);
  EXPECT_EQ(p.advance().kind, TokenKind::End);
  EXPECT_EQ(p.byte_offset(), 3u);
}

TEST(ParserCursor, EatComparesPayloads) {
  Parser p = parser_over("select 2 'x'");
  // A failed eat consumes nothing, which is why the next line still finds SELECT.
  EXPECT_FALSE(p.eat_keyword("SELEC"));
  EXPECT_TRUE(p.eat_keyword("SELECT"));
  const Token two_point_oh = tokenize("2.0").value()[0];
  // Given a whole token, eat compares kind and payload: `2` and `2.0` have equal doubles but
  // differ in the integer flag. Given only a kind, as in the last line, any string will do.
  EXPECT_FALSE(p.eat(two_point_oh)) << "the integer flag differs";
  EXPECT_TRUE(p.eat(tokenize("2").value()[0]));
  EXPECT_FALSE(p.eat(tokenize("'y'").value()[0]));
  EXPECT_TRUE(p.eat(TokenKind::Str));
}

TEST(ParserCursor, ExpectRunsTheRefusalProbeFirst) {
  // Makes a new parser for each text, since a successful expect moves the cursor.
  auto expect_from = [](std::string_view text) {
    Parser p = parser_over(text);
    auto r = p.expect_keyword("FROM");
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_EQ(expect_from("from"), "ok");
  EXPECT_EQ(expect_from(" x"), "syntax error at byte 1: expected `FROM`, found `x`");
  // A construct with a refusal row is answered by that refusal, which says more than "expected
  // `FROM`". Two-word constructs need both words, so `group x` stays a plain syntax error while
  // `grouping sets` is refused.
  EXPECT_TRUE(expect_from("~").starts_with("refused: `~` is Tier 3"));
  EXPECT_TRUE(expect_from("rank").starts_with("refused: `RANK` is Tier 3"));
  EXPECT_TRUE(expect_from("group x").starts_with("syntax error"));
  EXPECT_TRUE(expect_from("grouping sets").starts_with("refused: `GROUPING SETS` is Tier 3"));

  Parser p = parser_over("");
  EXPECT_EQ(p.expect_token(TokenKind::RParen).error().display(),
            "syntax error at byte 0: expected `)`, found `end of statement`");
}

TEST(ParserNames, StoredFormsAndRefusals) {
  struct Case {
    std::string_view text;
    std::string_view name;            // Parser::name
    std::string_view qualified_name;  // Parser::qualified_name
  };
  const std::string_view kThree =
      "unsupported: a three-part name: a file is one database, so a name is `table` or `schema.table`";
  const std::string_view kRank = "refused: `RANK` is Tier 3 -- QL_CONTRACT §4.7: window functions have no atomic.";
  // qualified_name joins schema and table with a NUL, which cannot occur in a name because the
  // lexer refuses it, so the joined form is unambiguous. The public schema is dropped in any
  // letter case, so `Public.t` is stored as `t`; name() keeps only the last part. The sv suffix
  // preserves the length past the NUL. Quoting `"rank"` avoids the refusal, and in ` s.(` the
  // error points at the start of the name, byte 1, though it names the bracket.
  const Case cases[] = {
      {"t", "t", "t"},
      {"Public.t", "t", "t"},
      {"s.t", "t", "s\0t"sv},
      {"\"S\".\"T\"", "T", "S\0T"sv},
      {"a.b.c", kThree, kThree},
      {"rank", kRank, kRank},
      {"s.rank", kRank, kRank},
      {"\"rank\"", "rank", "rank"},
      {" 1", "syntax error at byte 1: expected a name, found `1`", "syntax error at byte 1: expected a name, found `1`"},
      {" s.(", "syntax error at byte 1: expected a name, found `(`",
       "syntax error at byte 1: expected a name, found `(`"},
  };
  for (const auto& c : cases) {
    Parser a = parser_over(c.text);
    EXPECT_EQ(outcome(a.name()), c.name) << c.text;
    Parser b = parser_over(c.text);
    EXPECT_EQ(outcome(b.qualified_name()), c.qualified_name) << c.text;
  }
}

TEST(ParserProbes, SqlAndGqlWords) {
  // gql_mode is set before the probe because it decides which words are refused; the result joins
  // construct and tier, or is "none" when the parser may go on.
  auto probe = [](std::string_view text, bool gql) {
    Parser p = parser_over(text);
    p.gql_mode = gql;
    auto r = p.refuse_operator_at_cursor();
    return r ? fmt::format("{} {}", r->text(), tier_number(r->tier())) : std::string("none");
  };
  struct Case {
    std::string_view text;
    bool gql;
    std::string_view refusal;
  };
  // The same text can differ by mode: `rank` and `->>` are refused in SQL but not in a GQL body.
  // Two-word entries match only when complete, so `all x` and `at time` pass. After `optional` the
  // next token decides: a brace or `call` is refused, `match` is not.
  const Case cases[] = {
      {"all shortest", false, "ALL SHORTEST 2"},
      {"all x", false, "none"},
      {"at time zone", false, "AT TIME ZONE 3"},
      {"at time", false, "none"},
      {"\"rank\"", false, "none"},
      {"->>", false, "->> 2"},
      {"@>", false, "@> 2"},
      {"<+>", false, "<+> 3"},
      {"<=>", false, "none"},
      {"rank", true, "none"},
      {"->>", true, "none"},
      {"simple", true, "SIMPLE 2"},
      {"path_sum", true, "PATH_SUM 3"},
      {"optional {", true, "OPTIONAL block 2"},
      {"optional call", true, "OPTIONAL CALL 2"},
      {"optional match", true, "none"},
      {"all shortest", true, "ALL SHORTEST 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.text, c.gql), c.refusal) << c.text << (c.gql ? " (gql)" : "");
}

TEST(ParserLookAhead, GraphTableAtBracketDepthZero) {
  struct Case {
    std::string_view text;
    bool graph_table;
    size_t distance;
  };
  // The distance counts tokens from the cursor to the outer FROM: in `select a, b from` the comma
  // counts too, giving 4. A FROM inside brackets is skipped, and an unmatched closing bracket or a
  // semicolon ends the search. A quoted "GRAPH_TABLE" is an ordinary table name.
  const Case cases[] = {
      {"SELECT a FROM GRAPH_TABLE (g MATCH (n) RETURN n.a)", true, 2},
      {"select a, b from graph_table(g)", true, 4},
      {"SELECT a FROM t", false, 2},
      {"SELECT * FROM t WHERE x IN (SELECT y FROM GRAPH_TABLE (g))", false, 2},
      {"SELECT (FROM GRAPH_TABLE)", false, 0},
      {"SELECT a) FROM GRAPH_TABLE", false, 0},
      {"SELECT a; FROM GRAPH_TABLE", false, 0},
      {"SELECT a FROM \"GRAPH_TABLE\"", false, 2},
  };
  for (const auto& c : cases) {
    auto ahead = parser_over(c.text).graph_table_ahead();
    EXPECT_EQ(ahead.graph_table, c.graph_table) << c.text;
    // Zero in the table means there is no outer FROM to measure, so the distance is left
    // unchecked.
    if (c.distance > 0) {
      EXPECT_EQ(ahead.distance, c.distance) << c.text;
    }
  }
}

TEST(ParserNesting, ThirtyTwoLevelsAndTheGuardsRelease) {
  Parser p = parser_over("x");
  {
    // Each guard holds one level until it is destroyed. The vector moves guards as it grows, so a
    // moved-from guard must not release its level, or the count would fall short and the next
    // nest() would succeed.
    std::vector<Parser::Nest> levels;
    for (uint32_t i = 0; i < Parser::kMaxDepth; ++i) levels.push_back(p.nest().value());
    auto deeper = p.nest();
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().display(), "syntax error at byte 0: statement nests deeper than 32");
  }
  // The guards died with the block above, so the depth is back to 0 and nesting works again.
  EXPECT_EQ(p.depth(), 0u);
  EXPECT_TRUE(p.nest());
}

}  // namespace
}  // namespace dravino::lang::front

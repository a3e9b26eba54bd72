// SELECT ... FROM GRAPH_TABLE (...) with its alias and outer clauses.
#include "lang/gql/graph_table.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_statement.h"
#include "support/gql_text.h"

namespace dravino::lang::gql {
namespace {

using front::Parser;
using front::Statement;
using front::StatementKind;
using parse::parse_one;
using front::tokenize;

using testing::gql_text;

// This text is 47 bytes long, and `SELECT * FROM ` is 14, so whatever follows the body starts at
// byte 61. The offsets in the Errors table depend on that: in ` AS 1` the `1` is at byte 65.
constexpr std::string_view kBody = "GRAPH_TABLE (g MATCH (n) RETURN n.name AS name)";

// Goes through parse_one, so choosing the statement kind is tested along with the grammar.
// std::get throws if the text was taken for another kind of statement. The select is copied out
// because the statement ends with this function.
LangResult<GraphTableSelect> parse_select(std::string_view text) {
  auto statement = parse_one(text);
  if (!statement) return std::unexpected(statement.error());
  return *std::get<Statement::GraphTable>(statement->node).select;
}

std::string parse_outcome(std::string_view text) {
  auto parsed = parse_select(text);
  if (parsed) return "parsed";
  if (parsed.error().kind() == LangError::Kind::Refused) return "refused " + parsed.error().text();
  return parsed.error().display();
}

// `outer` stays empty when the query adds nothing to the body's rows; an alias or a closing
// semicolon does not change that. An unquoted alias folds to lower case, and quotes let a keyword
// such as `where` serve as one.
TEST(GraphTableSelect, BareStarHasNoOuterSelect) {
  struct Case {
    std::string_view tail;
    std::optional<std::string> alias;
  };
  const Case cases[] = {
      {"", std::nullopt}, {" AS t", "t"}, {" T", "t"}, {" \"T\"", "T"}, {" \"where\"", "where"}, {";", std::nullopt},
  };
  for (const Case& c : cases) {
    auto select = parse_select(fmt::format("SELECT * FROM {}{}", kBody, c.tail));
    ASSERT_TRUE(select) << c.tail << ": " << select.error().display();
    EXPECT_FALSE(select->outer) << c.tail;
    EXPECT_EQ(select->alias, c.alias) << c.tail;
    EXPECT_EQ(select->graph, "g");
  }
  // The schema qualifier is accepted but not kept in `graph`, and the graph name keeps its case.
  auto qualified = parse_select("select * from graph_table (s.Social MATCH (n) RETURN n)");
  ASSERT_TRUE(qualified);
  EXPECT_EQ(qualified->graph, "Social");
}

// A single clause, or DISTINCT alone, is enough to create the outer select. LIMIT and OFFSET may
// come in either order and give equal trees.
TEST(GraphTableSelect, OuterClauses) {
  auto limited = parse_select(fmt::format("SELECT * FROM {} LIMIT 5", kBody));
  ASSERT_TRUE(limited);
  ASSERT_TRUE(limited->outer);
  EXPECT_TRUE(limited->outer->projection.star);
  EXPECT_EQ(limited->outer->projection.limit, RowCount{RowCount::Literal{5}});

  auto distinct = parse_select(fmt::format("SELECT DISTINCT * FROM {}", kBody));
  ASSERT_TRUE(distinct && distinct->outer);
  EXPECT_TRUE(distinct->outer->projection.distinct && distinct->outer->projection.star);

  EXPECT_EQ(parse_select(fmt::format("SELECT * FROM {} t LIMIT 3 OFFSET 1", kBody)),
            parse_select(fmt::format("SELECT * FROM {} t OFFSET 1 LIMIT 3", kBody)));

  auto full = parse_select(fmt::format(
      "SELECT t.name, name who, count(*) AS \"N\" FROM {} t where name <> 'x' GROUP BY name HAVING count(*) > 1 "
      "ORDER BY name DESC",
      kBody));
  ASSERT_TRUE(full) << full.error().display();
  const OuterSelect& outer = *full->outer;
  ASSERT_EQ(outer.projection.items.size(), 3u);
  // `t.name` has lost its qualifier, because `t` is the relation's alias. An item's `name` is set
  // only when the query gives one, with or without AS, so the first item has none.
  EXPECT_EQ(gql_text(outer.projection.items[0].expr), "name");
  EXPECT_EQ(outer.projection.items[0].name, std::nullopt);
  EXPECT_EQ(outer.projection.items[1].name, "who");
  EXPECT_EQ(outer.projection.items[2].name, "N");
  EXPECT_EQ(gql_text(*outer.where_condition), "(name <> 'x')");
  EXPECT_EQ(outer.projection.group_by->size(), 1u);
  EXPECT_EQ(gql_text(*outer.having), "(COUNT(*) > 1)");
  EXPECT_TRUE(outer.projection.order_by.at(0).descending);
  EXPECT_EQ(full->alias, "t");
}

// The same `t` is the relation's alias outside and a node variable inside. Outside, `t.x` is
// reduced to the column `x`; inside the body it must stay a property reference.
TEST(GraphTableSelect, AliasNamesColumnsOnlyOutsideTheBody) {
  auto select = parse_select("SELECT t.x FROM GRAPH_TABLE (g MATCH (t) RETURN t.x AS x) t");
  ASSERT_TRUE(select) << select.error().display();
  EXPECT_EQ(gql_text(select->outer->projection.items.at(0).expr), "x");
  const auto& stage = std::get<GqlStage>(select->body.parts.at(0).value);
  EXPECT_EQ(gql_text(stage.ret.items.at(0).expr), "t.x");
}

TEST(GraphTableSelect, Errors) {
  const std::string body(kBody);
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // COLUMNS is refused both before and after MATCH, but `n.columns` is a property name, so that
  // row fails later, at the parenthesis. Joins are refused in each of their spellings, including
  // the comma.
  const Case cases[] = {
      {"SELECT a b c FROM " + body, "syntax error at byte 11: expected `,` or `FROM`, found `c`"},
      {"SELECT * FROM " + body + ", x", "refused JOIN"},
      {"SELECT * FROM " + body + " t JOIN x ON t.a = x.a", "refused JOIN"},
      {"SELECT * FROM " + body + " natural join x", "refused JOIN"},
      {"SELECT DISTINCT ON (name) * FROM " + body, "refused DISTINCT ON"},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (n) COLUMNS (n.name))", "refused COLUMNS"},
      {"SELECT * FROM GRAPH_TABLE (g COLUMNS (n.name) MATCH (n) RETURN n)", "refused COLUMNS"},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (n) WHERE n.columns (1) RETURN n)",
       "syntax error at byte 55: expected `MATCH`, `OPTIONAL MATCH`, `LET`, `FILTER`, `FOR` or `RETURN`, found `(`"},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (n) RETURN n", "syntax error at byte 47: expected `)`, found `end of "
                                                         "statement`"},
      {"SELECT * FROM " + body + " AS 1", "syntax error at byte 65: expected the relation's alias, found `1`"},
      {"SELECT * FROM " + body + " LIMIT 1 LIMIT 2", "syntax error at byte 70: one statement per call; the text "
                                                     "continues after the first"},
      {"SELECT * FROM " + body + " ~", "refused ~"},
      {"SELECT * FROM " + body + " LIMIT x", "syntax error at byte 68: LIMIT is a whole number from 0 or a "
                                             "parameter `$n`, found `x`"},
      {"SELECT * FROM GRAPH_TABLE g", "syntax error at byte 26: expected `(`, found `g`"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(c.text), c.expected) << c.text;
}

TEST(GraphTableSelect, ExplainAndTheSqlSelectLookAhead) {
  auto explain = parse_one(fmt::format("EXPLAIN SELECT * FROM {}", kBody));
  ASSERT_TRUE(explain) << explain.error().display();
  EXPECT_EQ(explain->kind(), StatementKind::ExplainGraphTable);
  // The outer FROM names an ordinary table, so the GRAPH_TABLE in the subquery must not turn the
  // statement into a graph select. Whether the nested form parses at all is left open.
  auto nested = parse_one("SELECT * FROM t WHERE x IN (SELECT y FROM GRAPH_TABLE (g MATCH (n) RETURN n))");
  EXPECT_TRUE(!nested || nested->kind() != StatementKind::GraphTable);
}

// The three texts leave by different ways: a full parse, an error in the outer WHERE after the
// alias is known, and an error inside the body while GQL mode is on. A flag left set would change
// how the same parser reads what comes next.
TEST(GraphTableSelect, CursorStateIsRestoredOnEveryExit) {
  for (std::string_view text : {"SELECT t.a FROM GRAPH_TABLE (g MATCH (n) RETURN n) t",
                                "SELECT t.a FROM GRAPH_TABLE (g MATCH (n) RETURN n) t WHERE a =",
                                "SELECT * FROM GRAPH_TABLE (g MATCH (n)"}) {
    // The parser is built here, not through parse_one, because its flags have to be read after the
    // call. The result is dropped, since only the cursor's state matters.
    Parser p(tokenize(text).value());
    (void)graph_table_select(p, p.graph_table_ahead().distance);
    EXPECT_FALSE(p.gql_mode) << text;
    EXPECT_FALSE(p.relation_alias) << text;
  }
}

}  // namespace
}  // namespace dravino::lang::gql

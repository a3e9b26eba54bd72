// GQL bodies, stages and clauses, path patterns, labels and result clauses,
// read through parse_one inside `SELECT * FROM GRAPH_TABLE (g ...)`.
#include "lang/gql/body.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/front/statement.h"
#include "lang/gql/graph_table.h"
#include "lang/parse/parse_one.h"
#include "support/gql_text.h"

namespace dravino::lang::gql {
namespace {

using front::Statement;
using parse::parse_one;

using testing::gql_text;

// "SELECT * FROM GRAPH_TABLE (g " + body + ")"; its prefix is 29 bytes long.
constexpr size_t kPrefix = 29;

// The body comes back by value because the parsed statement it sits in is a local that dies on
// return. Errors keep the byte offsets of the whole SQL text, so callers that quote a position
// have to take the wrapper off themselves.
LangResult<GqlBody> parse_body(std::string_view body) {
  // The text before the body must stay byte for byte what kPrefix measures; a longer graph name
  // than `g` would shift each offset expected below. The closing parenthesis added here is also
  // what the parser meets when a body stops short, which is why many errors say they found `)`.
  auto statement = parse_one(fmt::format("SELECT * FROM GRAPH_TABLE (g {})", body));
  if (!statement) return std::unexpected(statement.error());
  // std::get throws if the text parsed as another kind of statement, which fails the test with an
  // exception rather than an error value.
  return std::get<Statement::GraphTable>(statement->node).select->body;
}

// The error of a body, with syntax offsets counted from the body's start; a
// refusal by its construct.
std::string body_error(std::string_view body) {
  // The fixed word "parsed" matches no expected error, so a text that is wrongly accepted shows up
  // as a plain mismatch.
  auto parsed = parse_body(body);
  if (parsed) return "parsed";
  const LangError& e = parsed.error();
  // Refusals are compared by construct alone, with no offset, so these cases don't pin where the
  // parser gave up.
  if (e.kind() == LangError::Kind::Refused) return "refused " + e.text();
  // The subtraction is unsigned: an error inside the wrapper, before byte 29, would print as a
  // huge number instead of a negative one. For `LET x 2 RETURN 1` the parser reports byte 35, and
  // 35 - 29 gives `at 6`.
  if (e.kind() == LangError::Kind::Syntax) return fmt::format("at {}: {}", e.byte() - kPrefix, e.text());
  // Other kinds keep their full display text; the "unsupported: ..." answers of the EXISTS cases
  // come through here.
  return e.display();
}

// The result refers into the body passed in, so the caller must keep that body alive while using
// it. A count other than one is recorded and the run goes on; with no parts at(0) throws, and a
// UNION part makes std::get throw.
const GqlStage& only_stage(const GqlBody& body) {
  EXPECT_EQ(body.parts.size(), 1u);
  return std::get<GqlStage>(body.parts.at(0).value);
}

// The first pattern of `MATCH <pattern> RETURN *`, or the error.
std::string pattern(std::string_view text) {
  // A pattern that ends early meets the RETURN of this wrapper, so `(a)-[e]->`, 9 bytes long,
  // reports RETURN at 10, after the space.
  auto body = parse_body(fmt::format("MATCH {} RETURN *", text));
  if (!body) {
    const LangError& e = body.error();
    if (e.kind() == LangError::Kind::Refused) return "refused " + e.text();
    // The further 6 bytes are `MATCH `, so offsets count from the pattern's own start. In
    // `(a)<-[e]->(b)` the error is at byte 43 of the SQL, and 43 - 29 - 6 gives 8, where `->`
    // stands.
    return fmt::format("at {}: {}", e.byte() - kPrefix - 6, e.text());
  }
  const auto& match = std::get<GqlClause::Match>(only_stage(*body).clauses.at(0).value);
  return gql_text(match.patterns.at(0));
}

// One input and the exact text it must give, be it the printed form or an error. Both are views,
// so they must point at string literals or other storage that outlives the loop; a temporary
// std::string would dangle.
struct Case {
  std::string_view text;
  std::string_view expected;
};

// A run of UNIONs is one part holding its stages side by side, not a nested pair per operator. A
// plain UNION and UNION DISTINCT count as the same conjunction, so the three stages here join into
// one part with `all` false.
TEST(GqlBody, UnionKeepsOneConjunctionPerPart) {
  auto body = parse_body("MATCH (a) RETURN a UNION MATCH (b) RETURN b UNION DISTINCT MATCH (c) RETURN c");
  // The streamed error() is evaluated only when the assertion fails, so it is not called on a good
  // result. ASSERT also leaves the test at once, which guards the dereferences that follow.
  ASSERT_TRUE(body) << body.error().display();
  ASSERT_EQ(body->parts.size(), 1u);
  const auto& joined = std::get<GqlPart::Union>(body->parts[0].value);
  EXPECT_EQ(joined.stages.size(), 3u);
  EXPECT_FALSE(joined.all);

  auto all = parse_body("MATCH (a) RETURN a UNION ALL MATCH (b) RETURN b UNION ALL MATCH (c) RETURN c");
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::get<GqlPart::Union>(all->parts[0].value).all);

  // Mixing is refused in either order, and also when the odd one comes last: in the first case two
  // distinct joins are followed by an ALL.
  const Case refused[] = {
      {"MATCH (a) RETURN a UNION MATCH (b) RETURN b UNION DISTINCT MATCH (c) RETURN c UNION ALL MATCH (d) RETURN d",
       "refused mixed UNION"},
      {"MATCH (a) RETURN a UNION ALL MATCH (b) RETURN b UNION MATCH (c) RETURN c", "refused mixed UNION"},
      {"MATCH (a) RETURN a INTERSECT MATCH (b) RETURN b", "refused INTERSECT"},
  };
  for (const Case& c : refused) EXPECT_EQ(body_error(c.text), c.expected) << c.text;
}

// NEXT splits the body into parts, while clauses stay within one stage in the order written. The
// four clauses counted are LET, FILTER, FOR and OPTIONAL MATCH; RETURN is held apart from them.
TEST(GqlBody, NextChainsPartsAndStagesHoldTheirClausesInOrder) {
  auto body = parse_body(
      "MATCH (a) RETURN a NEXT LET Total = 1, \"Sub\" = a.x FILTER Total > 0 FOR x IN [1, 2] "
      "OPTIONAL MATCH (a)-[e]->(b), (b)-[f]->(c) WHERE c.x = 1 RETURN x");
  ASSERT_TRUE(body) << body.error().display();
  ASSERT_EQ(body->parts.size(), 2u);
  const auto& second = std::get<GqlStage>(body->parts[1].value);
  ASSERT_EQ(second.clauses.size(), 4u);
  const auto& let = std::get<GqlClause::Let>(second.clauses[0].value);
  ASSERT_EQ(let.bindings.size(), 2u);
  // Unquoted names fold to lower case and quoted ones keep their spelling. The FILTER below must
  // fold the same way, or `Total > 0` would no longer name this binding.
  EXPECT_EQ(let.bindings[0].name, "total");
  EXPECT_EQ(let.bindings[1].name, "Sub");
  EXPECT_EQ(gql_text(std::get<GqlClause::Filter>(second.clauses[1].value).condition), "(total > 0)");
  const auto& for_clause = std::get<GqlClause::For>(second.clauses[2].value);
  EXPECT_EQ(for_clause.name, "x");
  EXPECT_EQ(gql_text(for_clause.list), "[1, 2]");
  const auto& match = std::get<GqlClause::Match>(second.clauses[3].value);
  EXPECT_TRUE(match.optional);
  // Patterns separated by a comma share one MATCH clause, and with it the single WHERE and the
  // OPTIONAL flag.
  EXPECT_EQ(match.patterns.size(), 2u);
  EXPECT_EQ(gql_text(*match.where_condition), "(c.x = 1)");

  // A stage need not begin with MATCH.
  auto let_only = parse_body("LET x = 1 RETURN x");
  ASSERT_TRUE(let_only);
  EXPECT_EQ(only_stage(*let_only).clauses.size(), 1u);
}

// An empty import list is valid and means no imports, while leaving out the parentheses is an
// error. Import names fold like other names, so `(A, "B")` gives a and B.
TEST(GqlBody, CallBodies) {
  auto body = parse_body("CALL () { MATCH (n) RETURN n } CALL (A, \"B\") { RETURN 1 } RETURN *");
  ASSERT_TRUE(body) << body.error().display();
  const GqlStage& stage = only_stage(*body);
  const auto& first = std::get<GqlClause::Call>(stage.clauses.at(0).value);
  EXPECT_TRUE(first.imports.empty());
  EXPECT_EQ(first.body->clauses.size(), 1u);
  EXPECT_EQ(std::get<GqlClause::Call>(stage.clauses.at(1).value).imports, (std::vector<std::string>{"a", "B"}));

  // In the unclosed body the first RETURN ends it, so the parser wants `}` at the second RETURN,
  // byte 30, rather than at the end of the text.
  const Case errors[] = {
      {"CALL { MATCH (n) RETURN n } RETURN n",
       "at 5: expected the import list after CALL: `CALL (a, b) { ... }` names the variables the body sees, "
       "`CALL () { ... }` none, found `{`"},
      {"CALL (a) { MATCH (n) RETURN n NEXT MATCH (m) RETURN m } RETURN a", "refused NEXT inside CALL"},
      {"CALL (a) { MATCH (n) RETURN n RETURN a", "at 30: expected `}` to close the CALL body, found `RETURN`"},
      {"CALL (a b) { RETURN 1 } RETURN a", "at 8: expected `)`, found `b`"},
      {"CALL (1) { RETURN 1 } RETURN a", "at 6: expected an imported variable, found `1`"},
      {"CALL () MATCH (n) RETURN n", "at 8: expected `{`, found `MATCH`"},
      {"OPTIONAL CALL () { RETURN 1 } RETURN 1", "refused OPTIONAL CALL"},
      {"OPTIONAL { MATCH (n) } RETURN 1", "refused OPTIONAL block"},
  };
  for (const Case& c : errors) EXPECT_EQ(body_error(c.text), c.expected) << c.text;
}

TEST(GqlBody, ClauseErrors) {
  // The first two cases run into the wrapper's closing parenthesis, at 9 after `MATCH (n)` and at
  // 0 for an empty body. The last two pin that an output name needs AS and that OFFSET comes
  // before LIMIT: once LIMIT 5 is read, the body can only end.
  const Case cases[] = {
      {"MATCH (n)", "at 9: expected `MATCH`, `OPTIONAL MATCH`, `LET`, `FILTER`, `FOR` or `RETURN`, found `)`"},
      {"", "at 0: expected `MATCH`, `OPTIONAL MATCH`, `LET`, `FILTER`, `FOR` or `RETURN`, found `)`"},
      {"LET 1 = 2 RETURN 1", "at 4: expected a LET variable, found `1`"},
      {"LET x 2 RETURN 1", "at 6: expected `=`, found `2`"},
      {"FOR 'x' IN l RETURN 1", "at 4: expected the FOR variable, found `'x'`"},
      {"FOR x l RETURN 1", "at 6: expected `IN`, found `l`"},
      {"MATCH (n) RETURN n.name name", "at 24: expected `)`, found `name`"},
      {"MATCH (n) RETURN n LIMIT 5 OFFSET 2", "at 27: expected `)`, found `OFFSET`"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_error(c.text), c.expected) << c.text;
}

TEST(GqlBody, ExistsBodies) {
  // Gives the printed WHERE condition of the MATCH, or the error. A failing text is parsed a
  // second time through body_error to get its offset. Offsets here include the 16 bytes of `MATCH
  // (a) WHERE `, so in `EXISTS { RETURN 1 }` the RETURN, 9 bytes in, is reported at 25.
  auto where = [](std::string_view exists) {
    auto body = parse_body(fmt::format("MATCH (a) WHERE {} RETURN a", exists));
    if (!body) return body_error(fmt::format("MATCH (a) WHERE {} RETURN a", exists));
    return gql_text(*std::get<GqlClause::Match>(only_stage(*body).clauses.at(0).value).where_condition);
  };
  // A bare pattern reads as a MATCH, and a plain RETURN leaves no trace in the printed form.
  // Result clauses that could change whether a row comes out are turned down instead of being
  // dropped.
  const Case cases[] = {
      {"EXISTS { MATCH (a)-[]->(b) RETURN b }", "EXISTS { MATCH (a)-[]->(b) }"},
      {"EXISTS { MATCH (a)-[]->(b) RETURN DISTINCT * }", "EXISTS { MATCH (a)-[]->(b) }"},
      {"EXISTS { (a)-[:KNOWS]->(b) }", "EXISTS { MATCH (a)-[:KNOWS]->(b) }"},
      {"NOT EXISTS { LET x = 1 FILTER x > 0 }", "(NOT EXISTS { <clause> <clause> })"},
      {"EXISTS { MATCH (a)-[]->(b) RETURN count(b) }",
       "unsupported: an aggregate in the RETURN of an EXISTS { ... } body: EXISTS asks only whether the body gives "
       "a row, and an aggregate changes that only in ways a FILTER in the body says plainly (GQL profile Q18); the "
       "RETURN's items are ignored, so write the condition as a FILTER"},
      {"EXISTS { MATCH (a)-[]->(b) RETURN b ORDER BY b LIMIT 1 }",
       "unsupported: ORDER BY in the RETURN of an EXISTS { ... } body: EXISTS asks only whether the body gives a "
       "row, and ORDER BY changes that only in ways a FILTER in the body says plainly (GQL profile Q18); the "
       "RETURN's items are ignored, so write the condition as a FILTER"},
      {"EXISTS { RETURN 1 }", "at 25: expected `(` to begin a path pattern, found `RETURN`"},
      {"EXISTS { }", "at 25: expected `(` to begin a path pattern, found `}`"},
      {"EXISTS { OPTIONAL CALL () { RETURN 1 } }", "refused OPTIONAL CALL"},
      {"EXISTS { MATCH (b) RETURN b x }",
       "at 44: expected `MATCH`, `OPTIONAL MATCH`, `LET`, `FILTER`, `FOR`, `RETURN` or `}` in the EXISTS body, "
       "found `x`"},
  };
  for (const Case& c : cases) EXPECT_EQ(where(c.text), c.expected) << c.text;
  // Here `expected` holds just the construct's name, matched as the start of the message. Where
  // two offend, one is named: the aggregate before GROUP BY, and OFFSET before LIMIT.
  const Case offences[] = {
      {"EXISTS { MATCH (a) RETURN a GROUP BY a }", "GROUP BY"},
      {"EXISTS { MATCH (a) RETURN max(a) GROUP BY a }", "an aggregate"},
      {"EXISTS { MATCH (a) RETURN a OFFSET 1 LIMIT 2 }", "OFFSET"},
      {"EXISTS { MATCH (a) RETURN a LIMIT 1 }", "LIMIT"},
  };
  for (const Case& c : offences) {
    EXPECT_TRUE(where(c.text).starts_with(fmt::format("unsupported: {} in the RETURN", c.expected))) << c.text;
  }
}

TEST(GqlPattern, NodesEdgesAndDirections) {
  // The expected text is the normal form: IS becomes a colon, a bare arrow gains empty brackets,
  // and an unquoted variable folds to lower case while labels keep theirs. COST and WHERE are
  // keywords inside an element, so a variable called cost has to be quoted, and WHERE must come
  // before COST.
  const Case cases[] = {
      {"(a)-[e:KNOWS]->(b)", "(a)-[e:KNOWS]->(b)"},
      {"(a)<-[e]-(b)", "(a)<-[e]-(b)"},
      {"(a)-[e]-(b)", "(a)-[e]-(b)"},
      {"(a)->(b)<-(c)-(d)", "(a)-[]->(b)<-[]-(c)-[]-(d)"},
      {"(N IS Person WHERE N.age > 3)", "(n:Person WHERE (n.age > 3))"},
      {"(:Person)", "(:Person)"},
      {"()", "()"},
      {"(\"cost\")", "(cost)"},
      {"(n:Person|Company|\"Org Unit\")", "(n:Person|Company|Org Unit)"},
      {"(a)-[e IS KNOWS WHERE e.w > 0 COST e.w]->(b)", "(a)-[e:KNOWS WHERE (e.w > 0) COST e.w]->(b)"},
      {"(a)-[WHERE true]->(b)", "(a)-[ WHERE TRUE]->(b)"},
      {"(a)<-[e]->(b)", "at 8: expected `-`, found `->`"},
      {"(a)(b)", "at 3: expected an edge pattern between two node patterns, found `(`"},
      {"(a)-[e]->", "at 10: expected a node pattern `(...)` after an edge pattern, found `RETURN`"},
      {"(cost)", "at 1: expected `)`, found `cost`"},
      {"(where)", "at 6: expected an expression, found `)`"},
      {"(a)*", "at 3: a quantifier follows an edge pattern or a parenthesized path pattern, not a node pattern"},
      {"(a)-[e COST e.w WHERE e.w > 0]->(b)", "at 16: expected `]`, found `WHERE`"},
      {"(n:A:B)", "at 4: expected `)`, found `:`"},
      {"(n:)", "at 3: expected a label, found `)`"},
      {"(n:(A|B))", "at 3: expected a label, found `(`"},
      {"(n:A&B)", "refused label conjunction"},
      {"(n:A&&B)", "refused label conjunction"},
      {"(n:A|B&C)", "refused label conjunction"},
      {"(n:!A)", "refused label negation"},
      {"(n:A|!B)", "refused label negation"},
      {"(n:%)", "refused label wildcard"},
      {"(n:A|%)", "refused label wildcard"},
      {"x", "at 0: expected `(` to begin a path pattern, found `x`"},
  };
  for (const Case& c : cases) EXPECT_EQ(pattern(c.text), c.expected) << c.text;
}

TEST(GqlPattern, IsAndColonGiveTheSameLabel) {
  auto is = parse_body("MATCH (n IS Person)-[e IS KNOWS]->(m) RETURN *");
  auto colon = parse_body("MATCH (n:Person)-[e:KNOWS]->(m) RETURN *");
  ASSERT_TRUE(is && colon);
  // This compares whole trees. `n IS Person` is three bytes longer than `n:Person`, so everything
  // after it sits at other offsets; equality must therefore not depend on source positions.
  EXPECT_EQ(*is, *colon);
  EXPECT_NE(*parse_body("MATCH (n:person) RETURN *"), *colon);
}

TEST(GqlPattern, QuantifiersAndGroups) {
  // Each quantifier is printed as a lower and upper bound: `*` is {0,}, `+` is {1,}, `?` is {0,1}
  // and {3} is {3,3}. 4294967295 is still an ordinary bound and must not be taken for an open end;
  // one more is an error. A group needs a quantifier, and may hold none itself, whether on an
  // edge, at its start or further in.
  const Case cases[] = {
      {"(a)-[e]->{1,3}(b)", "(a)-[e]->{1,3}(b)"},
      {"(a)-[e]->*(b)", "(a)-[e]->{0,}(b)"},
      {"(a)-[e]->+(b)", "(a)-[e]->{1,}(b)"},
      {"(a)-[e]->?(b)", "(a)-[e]->{0,1}(b)"},
      {"(a)->{2,}(b)", "(a)-[]->{2,}(b)"},
      {"(a)-[e]->{3}(b)", "(a)-[e]->{3,3}(b)"},
      {"(a)-[e]->{0}(b)", "(a)-[e]->{0,0}(b)"},
      {"(a)-[e]->{4294967295}(b)", "(a)-[e]->{4294967295,4294967295}(b)"},
      {"((a)-[e]->(b)){2,5}", "((a)-[e]->(b)){2,5}"},
      {"((a)-[e]->(b)){2}((b)-[f]->(c)){3}", "((a)-[e]->(b)){2,2}((b)-[f]->(c)){3,3}"},
      {"(x)((a)-[e]->(b))+(y)", "(x)((a)-[e]->(b)){1,}(y)"},
      {"((a)-[e]->(b))", "at 15: expected a quantifier (`{m,n}`, `{n}`, `{m,}`, `?`, `*`, `+`) after a "
                         "parenthesized path pattern, found `RETURN`"},
      {"((a)-[e]->{2}(b)){3}", "refused nested quantifier"},
      {"(((a)-[e]->(b)){2}-[f]->(c)){3}", "refused nested quantifier"},
      {"((a)-[e]->((b)-[f]->(c)){2}){3}", "refused nested quantifier"},
      {"(a)-[e]->{5,3}(b)", "at 13: the quantifier's upper bound 3 is below its lower bound 5"},
      {"(a)-[e]->{$1}(b)",
       "at 10: a quantifier bound is an integer literal, and `$1` is a parameter: the path automaton is fixed when "
       "the statement compiles (GQL profile, brief §7)"},
      {"(a)-[e]->{4294967296}(b)",
       "at 10: a quantifier bound is an integer literal from 0 to 4294967295, found `4294967296`"},
      {"(a)-[e]->{1.5}(b)", "at 10: a quantifier bound is an integer literal from 0 to 4294967295, found `1.5`"},
      {"(a)-[e]->{1,x}(b)", "at 12: a quantifier bound is an integer literal from 0 to 4294967295, found `x`"},
      {"(a)-[e]->{1 2}(b)", "at 12: expected `}`, found `2`"},
  };
  for (const Case& c : cases) EXPECT_EQ(pattern(c.text), c.expected) << c.text;
}

TEST(GqlPattern, PathVariablesSelectorsAndModes) {
  // Two modes or two selectors in a row are a syntax error, reported after the second one: in
  // `TRAIL ACYCLIC (a)` that is byte 14, the parenthesis. A selector combined with a mode is a
  // refusal instead, in either order. A name counts as a path variable when `=` follows, so `p
  // (a)` fails at 0.
  const Case cases[] = {
      {"p = ANY SHORTEST (a)-[e]->*(b)", "p = ANY SHORTEST (a)-[e]->{0,}(b)"},
      {"P = any cheapest (a)-[e COST e.w]->(b)", "p = ANY CHEAPEST (a)-[e COST e.w]->(b)"},
      {"\"P\" = TRAIL (a)", "P = TRAIL (a)"},
      {"ANY (a)", "ANY (a)"},
      {"walk (a)", "WALK (a)"},
      {"ACYCLIC (a)", "ACYCLIC (a)"},
      {"ANY SHORTEST p = (a)-[e]->(b)",
       "at 13: the path variable goes before the selector or path mode: write `p = ANY SHORTEST (...)`"},
      {"TRAIL ACYCLIC (a)", "at 14: `ACYCLIC` after `TRAIL`: a path pattern takes one path mode or one selector"},
      {"ANY ANY SHORTEST (a)", "at 17: `ANY SHORTEST` after `ANY`: a path pattern takes one path mode or one selector"},
      {"ANY TRAIL (a)", "refused selector with a path mode"},
      {"WALK ANY (a)", "refused selector with a path mode"},
      {"ALL SHORTEST (a)", "refused ALL SHORTEST"},
      {"SIMPLE (a)", "refused SIMPLE"},
      {"p (a)", "at 0: expected `(` to begin a path pattern, found `p`"},
  };
  for (const Case& c : cases) EXPECT_EQ(pattern(c.text), c.expected) << c.text;
}

TEST(GqlReturn, ItemsNamesAndOrder) {
  auto body = parse_body("MATCH (n) RETURN DISTINCT n.name AS Name, n.age AS \"Age\", n ORDER BY a DESC, b, c ASC");
  ASSERT_TRUE(body) << body.error().display();
  const ReturnClause& ret = only_stage(*body).ret;
  EXPECT_TRUE(ret.distinct);
  EXPECT_FALSE(ret.star);
  ASSERT_EQ(ret.items.size(), 3u);
  EXPECT_EQ(ret.items[0].name, "name");
  EXPECT_EQ(ret.items[1].name, "Age");
  // An item without AS carries no name at this stage, even when it is a plain variable.
  EXPECT_EQ(ret.items[2].name, std::nullopt);
  ASSERT_EQ(ret.order_by.size(), 3u);
  EXPECT_TRUE(ret.order_by[0].descending);
  EXPECT_FALSE(ret.order_by[1].descending);
  EXPECT_FALSE(ret.order_by[2].descending);
  // A missing GROUP BY is an unset value, not an empty list.
  EXPECT_FALSE(ret.group_by);

  auto star = parse_body("MATCH (n) RETURN * GROUP BY n.a, n.b OFFSET 0 LIMIT $2");
  ASSERT_TRUE(star) << star.error().display();
  const ReturnClause& s = only_stage(*star).ret;
  EXPECT_TRUE(s.star);
  EXPECT_TRUE(s.items.empty());
  EXPECT_EQ(s.group_by->size(), 2u);
  // OFFSET 0 is kept as a literal and not folded into having no offset. A parameter keeps its
  // number, so `$2` is Param{2}.
  EXPECT_EQ(s.offset, RowCount{RowCount::Literal{0}});
  EXPECT_EQ(s.limit, RowCount{RowCount::Param{2}});
}

TEST(GqlReturn, RowCountsAreExactBelowTwoToThe53) {
  // This returns the display text as it is, so offsets count from the start of the SQL: 29 for the
  // wrapper and 25 for `MATCH (n) RETURN n LIMIT ` give byte 54 in each error.
  auto limit = [](std::string_view value) -> std::string {
    auto body = parse_body(fmt::format("MATCH (n) RETURN n LIMIT {}", value));
    if (!body) return body.error().display();
    return std::to_string(std::get<RowCount::Literal>(only_stage(*body).ret.limit->value).value);
  };
  // A double can't tell 2^53 + 1 from 2^53, so 9007199254740992 is already turned down and
  // 9007199254740991 is the largest literal accepted. `1e3` is rejected although its value is
  // whole, and `-1` fails at the sign.
  const Case cases[] = {
      {"9007199254740991", "9007199254740991"},
      {"9007199254740992",
       "syntax error at byte 54: LIMIT 9007199254740992 is not below 2^53, where a literal count is read exactly; "
       "bind it as a parameter (`LIMIT $1`), which reaches 9223372036854775807"},
      {"9007199254740993",
       "syntax error at byte 54: LIMIT 9007199254740993 is not below 2^53, where a literal count is read exactly; "
       "bind it as a parameter (`LIMIT $1`), which reaches 9223372036854775807"},
      {"2.5", "syntax error at byte 54: LIMIT is a whole number from 0 or a parameter `$n`, found `2.5`"},
      {"-1", "syntax error at byte 54: LIMIT is a whole number from 0 or a parameter `$n`, found `-`"},
      {"'x'", "syntax error at byte 54: LIMIT is a whole number from 0 or a parameter `$n`, found `'x'`"},
      {"1e3", "syntax error at byte 54: LIMIT is a whole number from 0 or a parameter `$n`, found `1000`"},
  };
  for (const Case& c : cases) EXPECT_EQ(limit(c.text), c.expected) << c.text;
  EXPECT_EQ(body_error("MATCH (n) RETURN n AS 1"), "at 22: expected an output column name, found `1`");
  // GROUP without BY is not taken as a clause, so the body ends before it and the error points at
  // GROUP itself.
  EXPECT_EQ(body_error("MATCH (n) RETURN n GROUP n"), "at 19: expected `)`, found `GROUP`");
}

}  // namespace
}  // namespace dravino::lang::gql

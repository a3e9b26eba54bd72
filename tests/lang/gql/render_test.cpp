// The canonical text of parsed GQL, read back from statements parsed whole.
#include "lang/gql/render.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"

namespace dravino::lang::gql {
namespace {

// The canonical text of `SELECT * FROM GRAPH_TABLE (g <body>)`, less the
// wrapping, or the parse error.
std::string render_test_body(std::string_view body) {
  auto statement = parse::parse_one(fmt::format("SELECT * FROM GRAPH_TABLE (g {})", body));
  // A parse error is returned as text, so a case that no longer parses shows up as a readable
  // mismatch with its message.
  if (!statement) return statement.error().display();
  std::string out;
  // The renderer appends to out, which starts empty. std::get throws if the statement was parsed
  // as any other kind.
  render_gql_body(std::get<front::Statement::GraphTable>(statement->node).select->body, out);
  return out;
}

TEST(GqlCanonicalText, ExpressionsPatternsAndStages) {
  // Operators gain parentheses that show how they were grouped, and the shorthand repeats become
  // bounds: + is {1,} and * is {0,}. Numbers are normalized, so 0.00001 becomes 1e-5 and -0
  // becomes 0, but 2.0 stays apart from 2, and 18446744073709551615, which is 2^64 - 1, keeps all
  // its digits where a double would round it. The last case drops the fourth argument of
  // ST_DWithin.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"MATCH (a) RETURN a + b * 2", "MATCH (a) RETURN (a + (b * 2))"},
      {"MATCH (n) WHERE n.name = 'it''s' RETURN n", "MATCH (n) WHERE (n.name = 'it''s') RETURN n"},
      {"RETURN 2.0 AS f, 2 AS i, 0.00001 AS s, 1e16 AS l, 18446744073709551615 AS big, -0 AS z, -7 AS m",
       "RETURN 2.0 AS f, 2 AS i, 1e-5 AS s, 1e16 AS l, 18446744073709551615 AS big, 0 AS z, -7 AS m"},
      {"MATCH (x) WHERE x NOT IN (1, 2) AND x IS NOT NULL RETURN x",
       "MATCH (x) WHERE ((x NOT IN (1, 2)) AND (x IS NOT NULL)) RETURN x"},
      {"MATCH (n) RETURN COUNT(*) AS c, COUNT(DISTINCT n) AS d, -n.x AS m",
       "MATCH (n) RETURN COUNT(*) AS c, COUNT(DISTINCT n) AS d, (-n.x) AS m"},
      {"MATCH p = ANY SHORTEST (a:City)-[r:ROAD|RAIL WHERE r.km < 50]->+(b) RETURN p",
       "MATCH p = ANY SHORTEST (a:City)-[r:ROAD|RAIL WHERE (r.km < 50)]->{1,}(b) RETURN p"},
      {"MATCH ANY CHEAPEST (a)-[COST 2.5]->*(b) RETURN a", "MATCH ANY CHEAPEST (a)-[COST 2.5]->{0,}(b) RETURN a"},
      {"MATCH (a)<-[e]-(b), (a)-[]-(c) RETURN a", "MATCH (a)<-[e]-(b), (a)-[]-(c) RETURN a"},
      {"MATCH (a) ((x)-[]->(y)){2,5} (b) RETURN a", "MATCH (a)((x)-[]->(y)){2,5}(b) RETURN a"},
      {"MATCH (a) RETURN a NEXT MATCH (b) RETURN b UNION ALL MATCH (c) RETURN c",
       "MATCH (a) RETURN a NEXT MATCH (b) RETURN b UNION ALL MATCH (c) RETURN c"},
      {"OPTIONAL MATCH (a) LET t = CASE a.x WHEN 1 THEN 'one' ELSE CAST(a.x AS TEXT) END FILTER t <> 'z' "
       "FOR v IN [1, 2] RETURN DISTINCT t, v GROUP BY t, v ORDER BY t DESC, v OFFSET 1 LIMIT $2",
       "OPTIONAL MATCH (a) LET t = CASE a.x WHEN 1 THEN 'one' ELSE CAST(a.x AS TEXT) END FILTER (t <> 'z') "
       "FOR v IN [1, 2] RETURN DISTINCT t, v GROUP BY t, v ORDER BY t DESC, v OFFSET 1 LIMIT $2"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-[]->(m) } RETURN n",
       "MATCH (n) WHERE EXISTS { MATCH (n)-[]->(m) } RETURN n"},
      {"MATCH (n) RETURN bm25(n.body, 'x') AS s, ST_DWithin(n.pos, ST_MakePoint(1, 2), $3, true) AS w",
       "MATCH (n) RETURN bm25(n.body, 'x') AS s, ST_DWITHIN(n.pos, ST_MAKEPOINT(1, 2), $3) AS w"},
  };
  // Several bodies are already canonical and must come back unchanged, which shows that rendering
  // adds nothing to them. The input is printed on failure, since the expected text alone may not
  // show what was parsed.
  for (const auto& [body, expected] : cases) EXPECT_EQ(render_test_body(body), expected) << body;
}

TEST(GqlCanonicalText, BindingSites) {
  using K = BindingSite::Kind;
  // Patterns are stored from zero and shown from one, so 1 reads as pattern 2, while the position
  // is printed as stored.
  EXPECT_EQ(binding_site_text({K::Pattern, 1, 3}), "pattern 2 position 3");
  // Stage numbers are printed as they stand, without adding one. The last number plays no part in
  // the text for these three kinds.
  EXPECT_EQ(binding_site_text({K::Return, 1, 0}), "the RETURN of stage 1");
  EXPECT_EQ(binding_site_text({K::Grouping, 2, 0}), "the grouping of stage 2");
  EXPECT_EQ(binding_site_text({K::Call, 3, 0}), "a CALL of stage 3");
}

}  // namespace
}  // namespace dravino::lang::gql

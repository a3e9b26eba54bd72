// Compiled GQL bodies run end to end over a small graph: grouping, CALL,
// FOR, NEXT, UNION, the node BFS, EXISTS bound to its most recent planning,
// and the outer SELECT, each answer compared row for row.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/front/statement.h"
#include "lang/gql/body_compile.h"
#include "lang/gql/page_run.h"
#include "lang/parse/parse_one.h"
#include "support/catalog_fixture.h"

namespace dravino::lang::gql {
namespace {

using engine::store::Column;
using engine::store::Kind;

// site a (x, rating 5) -t1-> b (x, 3) -t1-> c (y, 4); person p.
class BodyRunGraph {
 public:
  BodyRunGraph() {
    auto& db = fixture.db();
    testing::must(db.begin_graph_write());
    const uint32_t site = fixture.add_collection(
        "site", {Column{"name", Kind::Text}, Column{"city", Kind::Text}, Column{"rating", Kind::Int}});
    const uint32_t person = fixture.add_collection("person", {Column{"name", Kind::Text}});
    const auto a = testing::must(db.put(site, "s1", JsonValue::parse(R"({"name":"a","city":"x","rating":5})")));
    const auto b = testing::must(db.put(site, "s2", JsonValue::parse(R"({"name":"b","city":"x","rating":3})")));
    const auto c = testing::must(db.put(site, "s3", JsonValue::parse(R"({"name":"c","city":"y","rating":4})")));
    testing::must(db.put(person, "p1", JsonValue::parse(R"({"name":"p"})")));
    testing::must(db.link(a, "t1", b, JsonValue::object()));
    testing::must(db.link(b, "t1", c, JsonValue::object()));
  }

  // The rows, one "v1|v2" line each, in the order of the run unless sorted.
  std::vector<std::string> rows(const std::string& sql, bool sorted = false) {
    auto statement = parse::parse_one(sql);
    EXPECT_TRUE(statement) << statement.error().display();
    std::vector<std::string> notices;
    auto plan = compile_gql_body(*std::get<front::Statement::GraphTable>(statement->node).select, fixture.db(),
                                 notices);
    if (!plan) return {plan.error().display()};
    std::vector<std::string> out;
    auto ran = run_gql_page(*plan, fixture.db(), {}, 2, {}, nullptr, [&](const GqlPage& page) {
      for (const auto& row : page.rows) {
        std::vector<std::string> values;
        for (const GqlValue& v : row) values.push_back(v.is_null() ? "NULL" : v.debug_text());
        out.push_back(fmt::format("{}", fmt::join(values, "|")));
      }
      return LangResult<void>{};
    });
    if (!ran) return {ran.error().display()};
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  }

  testing::CatalogFixture fixture;
};

std::string base(std::string_view body) { return fmt::format("SELECT * FROM GRAPH_TABLE (base {})", body); }

using Rows = std::vector<std::string>;

TEST(GqlBodyRun, StagesAnswerRowForRow) {
  BodyRunGraph g;
  struct Case {
    std::string sql;
    Rows rows;
    bool sorted = false;
  };
  const std::vector<Case> cases = {
      {base("MATCH (n IS site) RETURN n.city AS city, COUNT(*) AS c, MAX(n.rating) AS top ORDER BY city"),
       {"Text(\"x\")|Int(2)|Int(5)", "Text(\"y\")|Int(1)|Int(4)"}},
      {base("MATCH (a IS site) CALL (a) { MATCH (a)-[IS t1]->(b) RETURN b.name AS bn } RETURN a.name AS an, bn "
            "ORDER BY an"),
       {"Text(\"a\")|Text(\"b\")", "Text(\"b\")|Text(\"c\")"}},
      {base("FOR x IN [3, 1, 2] RETURN x ORDER BY x DESC LIMIT 2"), {"Int(3)", "Int(2)"}},
      {base("MATCH (n IS site) RETURN n.name AS name, n.rating AS r NEXT FILTER r > 3 RETURN name ORDER BY name"),
       {"Text(\"a\")", "Text(\"c\")"}},
      {base("MATCH (n IS site) RETURN n.name AS name NEXT LET up = UPPER(name) RETURN up ORDER BY up DESC OFFSET 1"),
       {"Text(\"B\")", "Text(\"A\")"}},
      {base("MATCH (n IS site) RETURN n.city AS c UNION MATCH (n IS site) RETURN n.city AS c"),
       {"Text(\"x\")", "Text(\"y\")"},
       true},
      {base("MATCH (n IS site) RETURN n.city AS c UNION ALL MATCH (n IS person) RETURN n.name AS c"),
       {"Text(\"p\")", "Text(\"x\")", "Text(\"x\")", "Text(\"y\")"},
       true},
      // BIGINT meets DOUBLE PRECISION: the integers leave as doubles too.
      {base("MATCH (n IS site) RETURN n.rating AS r NEXT RETURN r AS v UNION RETURN r + 0.5 AS v"),
       {"Float(3.0)", "Float(3.5)", "Float(4.0)", "Float(4.5)", "Float(5.0)", "Float(5.5)"},
       true},
      {base("MATCH ACYCLIC (a IS site WHERE a._key = 's1')-[IS t1]->{1,3}(b) RETURN DISTINCT b.name AS n"),
       {"Text(\"b\")", "Text(\"c\")"},
       true},
      {base("MATCH (a IS person) OPTIONAL MATCH (m IS site) FILTER m.rating > 4 RETURN a.name AS an, m.name AS mn"),
       {"Text(\"p\")|Text(\"a\")"}},
      // The second EXISTS reads the b of its MATCH, the first the b of its
      // own body.
      {base("LET x = EXISTS { (b)-[]->() } MATCH (b IS site) LET y = EXISTS { (b)-[]->() } "
            "RETURN b.name AS n, x, y ORDER BY n"),
       {"Text(\"a\")|Bool(true)|Bool(true)", "Text(\"b\")|Bool(true)|Bool(true)",
        "Text(\"c\")|Bool(true)|Bool(false)"}},
      // A key written as a returned item sorts by that column, where the
      // alias hides the variable it reads too.
      {base("MATCH (n IS site) RETURN DISTINCT n.city AS n ORDER BY n.city DESC"), {"Text(\"y\")", "Text(\"x\")"}},
      {base("MATCH (n IS site) RETURN n.name AS n, n.rating AS r ORDER BY n.rating DESC"),
       {"Text(\"a\")|Int(5)", "Text(\"c\")|Int(4)", "Text(\"b\")|Int(3)"}},
      {"SELECT count(*) FROM GRAPH_TABLE (base MATCH (n IS site) RETURN n.name AS name)", {"Int(3)"}},
      {"SELECT name, r FROM GRAPH_TABLE (base MATCH (n IS site) RETURN n.name AS name, n.rating AS r) "
       "WHERE name <> 'b' ORDER BY 2 DESC",
       {"Text(\"a\")|Int(5)", "Text(\"c\")|Int(4)"}},
      {"SELECT city, count(*) FROM GRAPH_TABLE (base MATCH (n IS site) RETURN n.city AS city) GROUP BY 1 "
       "HAVING count(*) > 1",
       {"Text(\"x\")|Int(2)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(g.rows(c.sql, c.sorted), c.rows) << c.sql;
}

}  // namespace
}  // namespace dravino::lang::gql

// Host calls evaluated row by row inside GQL expressions over a real
// database: a node's text match and BM25 score, the spatial predicates and
// ST_Distance, the vector distances and what they charge, each run end to
// end from the statement text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/front/statement.h"
#include "lang/gql/body_compile.h"
#include "lang/gql/host_call.h"
#include "lang/gql/page_run.h"
#include "lang/parse/parse_one.h"
#include "support/text_table.h"

namespace dravino::lang::gql {
namespace {

using engine::store::Column;
using engine::store::Kind;
using value::ParamValue;

// docs a (body "red apple", v [0, 0], pos and area at (10, 20)) and
// b (body "blue sky", v [3, 4], pos and area near (50, 50)); b -t-> a.
class HostCallGraph {
 public:
  HostCallGraph() {
    auto& db = fixture.db();
    testing::must(db.begin_graph_write());
    testing::TextTable docs(fixture, "docs",
                            {Column{"name", Kind::Text}, Column{"body", Kind::Text}, Column{"v", Kind::vector(2)},
                             Column{"pos", Kind::Point}, Column{"area", Kind::Geo}});
    docs.set_ready(docs.add_index("docs_body", "body"));
    const auto a = testing::must(db.put(docs.collection(), "a", JsonValue::parse(R"({
        "name": "a", "body": "red apple", "v": [0, 0],
        "pos": {"type": "Point", "coordinates": [10, 20]},
        "area": {"type": "Polygon", "coordinates": [[[5, 15], [15, 15], [15, 25], [5, 25], [5, 15]]]}})")));
    const auto b = testing::must(db.put(docs.collection(), "b", JsonValue::parse(R"({
        "name": "b", "body": "blue sky", "v": [3, 4],
        "pos": {"type": "Point", "coordinates": [50, 50]},
        "area": {"type": "Polygon", "coordinates": [[[50, 50], [51, 50], [51, 51], [50, 51], [50, 50]]]}})")));
    testing::must(db.link(b, "t", a, JsonValue::object()));
  }

  // The rows as "v1|v2" lines in the run's order, or the error's display.
  std::vector<std::string> rows(std::string_view body, std::vector<ParamValue> parameters = {},
                                const engine::run::QueryBudget& budget = {}) {
    auto statement = parse::parse_one(fmt::format("SELECT * FROM GRAPH_TABLE (base {})", body));
    EXPECT_TRUE(statement) << statement.error().display();
    if (!statement) return {};
    std::vector<std::string> notices;
    auto plan = compile_gql_body(*std::get<front::Statement::GraphTable>(statement->node).select, fixture.db(),
                                 notices);
    if (!plan) return {plan.error().display()};
    std::vector<std::string> out;
    auto ran = run_gql_page(*plan, fixture.db(), parameters, 8, budget, nullptr, [&](const GqlPage& page) {
      for (const auto& row : page.rows) {
        std::vector<std::string> values;
        for (const GqlValue& v : row) values.push_back(v.is_null() ? "NULL" : v.debug_text());
        out.push_back(fmt::format("{}", fmt::join(values, "|")));
      }
      return LangResult<void>{};
    });
    if (!ran) return {ran.error().display()};
    return out;
  }

  testing::CatalogFixture fixture;
};

using Rows = std::vector<std::string>;
const ParamValue kNullParam{ParamValue::Null{}};

TEST(GqlHostCall, TextMatchAndScorePerNode) {
  HostCallGraph g;
  EXPECT_EQ(g.rows("MATCH (d IS docs) RETURN d.name AS n, bm25(d.body, 'apple') > 0.0 AS scored, "
                   "bm25(d.body, 'nothing') AS none, "
                   "to_tsvector('simple', d.body) @@ to_tsquery('simple', 'apple') AS m ORDER BY n"),
            (Rows{"Text(\"a\")|Bool(true)|Float(0.0)|Bool(true)", "Text(\"b\")|Bool(false)|Float(0.0)|Bool(false)"}));
  // A NULL query fails on a row that holds a node, and is not even read on
  // a row whose node slot is NULL.
  EXPECT_EQ(g.rows("MATCH (d IS docs) RETURN to_tsvector('simple', d.body) @@ to_tsquery('simple', $1) AS m",
                   {kNullParam}),
            (Rows{"a text query is NULL (SQLSTATE 42804)"}));
  EXPECT_EQ(g.rows("MATCH (d IS docs WHERE d._key = 'a') OPTIONAL MATCH (d)-[:t]->(e IS docs) "
                   "RETURN d.name AS n, to_tsvector('simple', e.body) @@ to_tsquery('simple', $1) AS m",
                   {kNullParam}),
            (Rows{"Text(\"a\")|NULL"}));
}

TEST(GqlHostCall, SpatialCallsOverStoredShapes) {
  HostCallGraph g;
  const std::string calls =
      "MATCH (d IS docs) RETURN d.name AS n, ST_DWithin(d.pos, ST_MakePoint(10, 20)::geography, $1) AS near, "
      "ST_Distance(d.pos, ST_MakePoint(10, 20)::geography) = 0.0 AS here, ST_Contains(d.area, ST_SetSRID(ST_MakePoint(10, 20), 4326)) AS holds, "
      "ST_Within(d.area, ST_SetSRID(ST_MakePoint(10, 20), 4326)) AS inside, ST_Intersects(d.area, ST_MakePoint(50.5, 50.5)::geography) AS hits "
      "ORDER BY n";
  EXPECT_EQ(g.rows(calls, {kNullParam}),
            (Rows{"Text(\"a\")|NULL|Bool(true)|Bool(true)|Bool(false)|Bool(false)",
                  "Text(\"b\")|NULL|Bool(false)|Bool(false)|Bool(false)|Bool(true)"}));
  EXPECT_EQ(g.rows(calls, {ParamValue(int64_t{1000})}),
            (Rows{"Text(\"a\")|Bool(true)|Bool(true)|Bool(true)|Bool(false)|Bool(false)",
                  "Text(\"b\")|Bool(false)|Bool(false)|Bool(false)|Bool(false)|Bool(true)"}));
}

// What typing cannot see: a value that holds no geometry, a radius that is
// no number; and a JSON value holding GeoJSON is a geometry too.
TEST(GqlHostCall, SpatialCallRefusals) {
  const sql::GeoArg point{sql::GeoArg::Point{sql::PointArg{sql::Operand{sql::Operand::Num{10, true, {}}},
                                                           sql::Operand{sql::Operand::Num{20, true, {}}}}}};
  const GqlValue json_point = GqlValue::json(JsonValue::parse(R"({"type":"Point","coordinates":[10,20]})"));
  const std::vector<GqlValue> far = {GqlValue::text("far")};
  const sql::Operand radius{sql::Operand::Param{1}};
  const auto shown = [](const LangResult<GqlValue>& r) { return r ? r->debug_text() : r.error().display(); };
  EXPECT_EQ(shown(eval_spatial_call(std::nullopt, json_point, point, std::nullopt, {})), "Float(0.0)");
  EXPECT_EQ(shown(eval_spatial_call(sql::SpatialOp::DWithin, json_point, point, radius, far)),
            "ST_DWithin's radius is a number, not \"far\" (SQLSTATE 42804)");
  EXPECT_EQ(shown(eval_spatial_call(sql::SpatialOp::Intersects, GqlValue::integer(5), point, std::nullopt, {})),
            "a spatial function takes a geometry, not Int(5) (SQLSTATE 42804)");
  EXPECT_EQ(shown(eval_spatial_call(sql::SpatialOp::DWithin, json_point, point, std::nullopt, {})), "Null");
}

TEST(GqlHostCall, VectorDistances) {
  HostCallGraph g;
  EXPECT_EQ(g.rows("MATCH (d IS docs) RETURN d.name AS n, d.v <-> '[3,4]' AS l2, d.v <=> '[0,0]' AS cos, "
                   "d.v <#> $1 AS dot ORDER BY n",
                   {ParamValue(std::vector<float>{1, 2})}),
            (Rows{"Text(\"a\")|Float(5.0)|Float(NaN)|Float(0.0)", "Text(\"b\")|Float(0.0)|Float(NaN)|Float(-11.0)"}));
  EXPECT_EQ(g.rows("MATCH (d IS docs) RETURN d.v <-> '[1,2,3]' AS l2"),
            (Rows{"different vector dimensions 2 and 3 (SQLSTATE 22000)"}));
  EXPECT_EQ(g.rows("MATCH (d IS docs) RETURN d.v <-> $1 AS l2", {kNullParam}), (Rows{"NULL", "NULL"}));
}

// Each distance charges its length in VectorLanes, a NULL side nothing;
// stored vectors are read without lanes here, as literals on both sides.
TEST(GqlHostCall, DistancesChargeTheirLanes) {
  HostCallGraph g;
  const std::string both = "MATCH (d IS docs) RETURN '[1,2]' <-> $1 AS l2";
  engine::run::QueryBudget four;
  four.vector_lanes = 4;
  engine::run::QueryBudget three;
  three.vector_lanes = 3;
  engine::run::QueryBudget none;
  none.vector_lanes = 0;
  EXPECT_EQ(g.rows(both, {ParamValue(std::vector<float>{3, 4})}, four).size(), 2u);
  const Rows refused = g.rows(both, {ParamValue(std::vector<float>{3, 4})}, three);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("VectorLanes"), std::string::npos) << refused[0];
  EXPECT_EQ(g.rows(both, {kNullParam}, none), (Rows{"NULL", "NULL"}));
}

}  // namespace
}  // namespace dravino::lang::gql

// Index seeds run end to end through the SQL front door: a probe keeps
// exactly the rows the same comparison keeps as a filter across the Int and
// Real key kinds (fractions, 2^53, 2^63, the infinities and NaN), NULL
// probe values seed nothing, out-of-range shapes and wrong kinds fail with
// their SQLSTATEs, and a vector order follows its query vector and the
// thread's SET LOCAL ef_search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capi/api/db.h"
#include "capi/api/statements.h"
#include "lang/front/statement.h"
#include "lang/gql/body_compile.h"
#include "lang/local_ef_search.h"
#include "lang/parse/parse_one.h"
#include "support/temp_dir.h"

namespace dravino::lang::gql {
namespace {

using value::ParamValue;
using Rows = std::vector<std::string>;

// Checks GQL index lookups on a real database in a temporary directory, from SQL text to result
// rows. A test fills a HostFormBed through execute and then looks at a statement in two ways:
// sources and probes compile it and report the plan, while rows runs it and turns the answer or
// the error into strings. Both views are needed, since correct rows alone would not show that an
// index was used. Tables and indexes have to exist before either view is taken, because a plan is
// compiled against the catalog it finds.
class HostFormBed {
 public:
  // The fatal gtest assertions cannot be used in a constructor, so a failed open throws instead,
  // which gtest reports as a failure of the test.
  HostFormBed() {
    auto opened = capi::api::Db::open((dir.path() / "db").string(), {});
    if (!opened) throw std::runtime_error(opened.error().message());
    db = std::move(*opened);
  }
  // ASSERT_TRUE returns from this function alone. The calling test carries on after a failed
  // statement, so a later mismatch may be no more than an echo of the first failure.
  void execute(std::string_view sql) {
    auto r = capi::api::execute_sql(*db, sql, {});
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
  }
  // Each row's values as SQL text joined by "|", in the order of the run
  // unless sorted; an error as its message.
  Rows rows(std::string_view sql, std::vector<ParamValue> params = {}, bool sorted = true) {
    auto answer = capi::api::query_sql(*db, sql, params);
    // An error becomes a one-element result, so refusals and row lists can be compared by the same
    // EXPECT_EQ.
    if (!answer) return {answer.error().message()};
    Rows out;
    for (const auto& row : answer->rows) {
      std::vector<std::string> values;
      for (const auto& v : row) values.push_back(v.sql_text());
      out.push_back(fmt::format("{}", fmt::join(values, "|")));
    }
    // Index and scan may deliver rows in different orders, so the joined strings are sorted.
    // Duplicates are kept, and a row returned twice still shows. Pass false where ORDER BY itself
    // is under test.
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  }
  // The node sources of the body's plan.
  std::vector<NodeSource> sources(std::string_view sql) {
    auto statement = parse::parse_one(sql);
    if (!statement) {
      ADD_FAILURE() << sql << ": " << statement.error().display();
      return {};
    }
    // Compilation takes no parameter values, so the sources describe the statement whatever is
    // later bound to $1 and the rest.
    auto read = db->read();
    EXPECT_TRUE(read) << sql;
    std::vector<std::string> notices;
    auto plan = compile_gql_body(*std::get<front::Statement::GraphTable>(statement->node).select, read->database,
                                 notices);
    if (!plan) {
      ADD_FAILURE() << sql << ": " << plan.error().display();
      return {};
    }
    return plan->node_sources;
  }
  // How many index probes the body's plan gives its node sources.
  size_t probes(std::string_view sql) {
    size_t count = 0;
    // A statement that does not parse or compile yields no sources and a count of 0, after sources
    // has already recorded the failure.
    for (const NodeSource& source : sources(sql)) count += source.probes.size();
    return count;
  }

  // Declared before db: the directory exists when the constructor opens the database in it, and
  // members are destroyed in reverse order, so the database goes first.
  testing::TempDir dir;
  std::unique_ptr<capi::api::Db> db;
};

std::string body(std::string_view match) {
  return fmt::format("SELECT * FROM GRAPH_TABLE (g {}) AS t", match);
}

// Runs 2 properties by 5 operators by 18 values, 180 pairs of statements that must agree. There is
// no table of expected rows: the filter, which reads the stored values without an index, serves as
// the reference for the probe.
TEST(GqlHostForm, NumberProbesKeepTheRowsOfTheSameFilter) {
  HostFormBed bed;
  bed.execute("CREATE TABLE num (age BIGINT, score DOUBLE PRECISION) WITH (index: none)");
  bed.execute("CREATE INDEX ON num (age)");
  bed.execute("CREATE INDEX ON num (score)");
  // Rows f and g sit at 2^53 and just above. As an age, 9007199254740993 has no exact double, so a
  // comparison that rounded through double would confuse it with its neighbour. The score of g is
  // 9007199254740994.0, the next double after 2^53. Row i is NULL in both columns.
  bed.execute(
      "INSERT INTO num (_key, age, score) VALUES ('a', -9223372036854775808, -1e300), ('b', -3, -2.5), "
      "('c', 2, 2.0), ('d', 3, 2.5), ('e', 4, 3.0), ('f', 9007199254740992, 9007199254740992.0), "
      "('g', 9007199254740993, 9007199254740994.0), ('h', 9223372036854775807, 1e300), ('i', NULL, NULL)");

  // The values each key kind converts: fractions, integers no double holds,
  // and bounds at and past the ends of the 64-bit range.
  const std::vector<std::string> values = {
      "2.0", "2.5", "-2.5", "3", "9007199254740993", "9007199254740992", "9007199254740993.0",
      "9223372036854775807", "-9223372036854775808", "9223372036854775807.0", "-9223372036854775808.0",
      "9.3e18", "-9.3e18", "1e300", "-1e300", "CAST('NaN' AS DOUBLE PRECISION)",
      "CAST('Infinity' AS DOUBLE PRECISION)", "CAST('-Infinity' AS DOUBLE PRECISION)"};
  for (std::string_view property : {"age", "score"}) {
    for (std::string_view op : {"=", "<", "<=", ">", ">="}) {
      for (const std::string& v : values) {
        const std::string probed = body(fmt::format("MATCH (n IS num) WHERE n.{} {} {} RETURN n._key AS k", property, op, v));
        // Adding 0 keeps the value, and NULL stays NULL, but the left side is no longer a bare
        // property that an index could answer. A plain FILTER n.age > 3 could itself be turned
        // into a probe.
        const std::string filtered =
            body(fmt::format("MATCH (n IS num) FILTER n.{} + 0 {} {} RETURN n._key AS k", property, op, v));
        // The two counts prove that the statements take different routes. If both probed or both
        // scanned, equal rows would say nothing about key conversion.
        EXPECT_EQ(bed.probes(probed), 1u) << probed;
        EXPECT_EQ(bed.probes(filtered), 0u) << filtered;
        EXPECT_EQ(bed.rows(probed), bed.rows(filtered)) << probed;
      }
    }
  }
}

TEST(GqlHostForm, NullValuesSeedNothingAndWrongKindsFail) {
  HostFormBed bed;
  bed.execute(
      "CREATE TABLE place (name TEXT, age BIGINT, body TEXT, pos GEOMETRY(Point, 4326), area GEOMETRY) "
      "WITH (index: none)");
  bed.execute("CREATE INDEX ON place (name)");
  bed.execute("CREATE INDEX ON place (age)");
  bed.execute("CREATE INDEX ON place USING gin (to_tsvector('simple', body))");
  bed.execute("CREATE INDEX ON place USING gist (pos)");
  bed.execute("CREATE INDEX ON place USING gist (area)");
  // East and west lie on either side of the 180 degree meridian, home lies far from both at (10,
  // 20), and the polygon of east contains that point. The area of home is NULL, so a spatial test
  // on area has a row without a shape.
  bed.execute(
      "INSERT INTO place (_key, name, age, body, pos, area) VALUES "
      "('east', 'e', 1, 'red fox', ST_SetSRID(ST_MakePoint(175, 5), 4326), "
      "ST_GeomFromText('POLYGON((0 0, 20 0, 20 30, 0 30, 0 0))', 4326)), "
      "('west', 'w', 2, 'blue fox', ST_SetSRID(ST_MakePoint(-175, 5), 4326), "
      "ST_GeomFromText('POLYGON((40 40, 41 40, 41 41, 40 41, 40 40))', 4326)), "
      "('home', 'h', 3, 'red hen', ST_SetSRID(ST_MakePoint(10, 20), 4326), NULL)");

  const std::string radius =
      body("MATCH (n IS place) WHERE ST_DWithin(n.pos, ST_MakePoint($1, $2)::geography, $3) RETURN n._key AS k");
  const std::string text =
      body("MATCH (n IS place) WHERE to_tsvector('simple', n.body) @@ to_tsquery('simple', $1) RETURN n._key AS k");
  struct Case {
    std::string sql;
    std::vector<ParamValue> params;
    Rows rows;
  };
  // In the NEXT case the first stage gives a = 1, 2 and 3: age > 1 keeps west and home, age > 2
  // keeps home, age > 3 keeps nothing, hence home twice. The envelope from 170 to -170 has its
  // west edge greater than its east edge and wraps across the meridian, taking in 175 and -175 but
  // not 10. A NULL number, coordinate or radius gives no rows, whereas a NULL text query is an
  // error.
  const std::vector<Case> cases = {
      {body("MATCH (n IS place) WHERE n.age = $1 RETURN n._key AS k"), {ParamValue(ParamValue::Null{})}, {}},
      {body("MATCH (n IS place) WHERE n.age = $1 RETURN n._key AS k"), {ParamValue(int64_t{2})}, {"'west'"}},
      // The probe is evaluated again for every row the first stage gives.
      {body("MATCH (d IS place) RETURN d.age AS a NEXT MATCH (n IS place) WHERE n.age > a RETURN n._key AS k"),
       {},
       {"'home'", "'home'", "'west'"}},
      {body("MATCH (n IS place) WHERE n.name = 2 RETURN n._key AS k"),
       {},
       {"`name` is indexed as Text and is compared with an integer (SQLSTATE 42804)"}},
      {radius, {ParamValue(10.0), ParamValue(20.0), ParamValue(1000.0)}, {"'home'"}},
      {radius,
       {ParamValue(200.0), ParamValue(10.0), ParamValue(1000.0)},
       {"ST_MakePoint(200, 10): longitude is outside [-180, 180] (SQLSTATE 22000)"}},
      {radius,
       {ParamValue(10.5), ParamValue(-91.0), ParamValue(1000.0)},
       {"ST_MakePoint(10.5, -91): latitude is outside [-90, 90] (SQLSTATE 22000)"}},
      {radius, {ParamValue(10.0), ParamValue(20.0), ParamValue(ParamValue::Null{})}, {}},
      {radius, {ParamValue(ParamValue::Null{}), ParamValue(20.0), ParamValue(1000.0)}, {}},
      {body("MATCH (n IS place) WHERE ST_Within(n.pos, ST_MakeEnvelope(170, 0, -170, 10, 4326)) RETURN n._key AS k"),
       {},
       {"'east'", "'west'"}},
      {body("MATCH (n IS place) WHERE ST_Within(n.pos, ST_MakeEnvelope(0, 10, 1, 5, 4326)) RETURN n._key AS k"),
       {},
       {"ST_MakeEnvelope: south latitude exceeds north latitude (SQLSTATE 22000)"}},
      {body("MATCH (n IS place) WHERE ST_Within(n.pos, ST_MakeEnvelope(0, 0, 181, 5, 4326)) RETURN n._key AS k"),
       {},
       {"ST_MakeEnvelope: longitude is outside [-180, 180] (SQLSTATE 22000)"}},
      {body("MATCH (n IS place) WHERE ST_Contains(n.area, ST_SetSRID(ST_MakePoint(10, 20), 4326)) RETURN n._key AS k"), {}, {"'east'"}},
      {body("MATCH (n IS place) WHERE ST_DWithin(n.area, ST_MakePoint(10, 20)::geography, $1) RETURN n._key AS k"),
       {ParamValue(ParamValue::Null{})},
       {}},
      {text, {ParamValue(std::string("fox"))}, {"'east'", "'west'"}},
      {text, {ParamValue(std::string("red & fox"))}, {"'east'"}},
      {body("MATCH (n IS place) WHERE to_tsvector('simple', n.body) @@ to_tsquery('simple', 5) RETURN n._key AS k"),
       {},
       {"a text query is text, not 5 (SQLSTATE 42804)"}},
      {text, {ParamValue(ParamValue::Null{})}, {"a text query is NULL (SQLSTATE 42804)"}},
  };
  for (const Case& c : cases) {
    // Cases that end in an error must plan a probe too, which shows that the refusal comes from
    // evaluating the probe and not from a fallback to a filter.
    EXPECT_EQ(bed.probes(c.sql), 1u) << c.sql;
    EXPECT_EQ(bed.rows(c.sql, c.params), c.rows) << c.sql;
  }
}

TEST(GqlHostForm, AVectorOrderFollowsItsQueryVector) {
  HostFormBed bed;
  bed.execute("CREATE TABLE vec (v VECTOR(3)) WITH (index: none)");
  bed.execute("CREATE INDEX ON vec USING exact (v)");
  bed.execute("INSERT INTO vec (_key, v) VALUES ('a', '[9,0,0]'), ('b', '[1,0,0]'), ('c', '[4,0,0]')");
  const std::string nearest =
      body("MATCH (n IS vec) RETURN n._key AS k, n.v <-> $1 AS d ORDER BY d, k LIMIT 10");
  // The order has to be planned as a vector_order on the single node source. Otherwise the rows
  // below could come from a plain sort and still look right.
  const auto planned = bed.sources(nearest);
  ASSERT_EQ(planned.size(), 1u);
  ASSERT_TRUE(planned[0].vector_order.has_value());
  // From [5,0,0] the distances are 4 for a, 4 for b and 1 for c. The tie between a and b is
  // settled by the second sort key, k.
  EXPECT_EQ(bed.rows(nearest, {ParamValue(std::vector<float>{5, 0, 0})}, false),
            (Rows{"'c'|1", "'a'|4", "'b'|4"}));
  // Without a query vector every distance is NULL: the driver's order.
  EXPECT_EQ(bed.rows(nearest, {ParamValue(ParamValue::Null{})}, false), (Rows{"'a'|NULL", "'b'|NULL", "'c'|NULL"}));
  EXPECT_EQ(bed.rows(nearest, {ParamValue(std::vector<float>{5, 0})}),
            Rows{"different vector dimensions 3 and 2 (SQLSTATE 22000)"});
  // SET LOCAL ef_search asks for an approximate index; with none the order
  // stays exact.
  local_ef_search() = 40;
  // From [10,0,0] the distances are 1, 9 and 6, so LIMIT 2 keeps a and c.
  EXPECT_EQ(bed.rows(body("MATCH (n IS vec) RETURN n._key AS k, n.v <-> $1 AS d ORDER BY d LIMIT 2"),
                     {ParamValue(std::vector<float>{10, 0, 0})}, false),
            (Rows{"'a'|1", "'c'|6"}));
  // The setting belongs to the thread and outlives the bed, so it is cleared before another test
  // runs on the same thread.
  local_ef_search().reset();
}

}  // namespace
}  // namespace dravino::lang::gql

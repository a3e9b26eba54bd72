// Re-binding compiled statements to new parameters: in place, where every
// slot is written through the binder that filled it (bounds keep their
// inclusiveness, a value is checked as at prepare), and by compiling the
// kept parsed statement again where something was folded at prepare.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lang/compile/prepared_sql.h"
#include "lang/explain/prepare_sql.h"
#include "support/catalog_fixture.h"
#include "support/select_road.h"

namespace dravino::lang::compile {
namespace {

using value::ParamValue;

ParamValue num(double v) { return ParamValue(v); }
ParamValue txt(std::string v) { return ParamValue(std::move(v)); }

class Rebind : public ::testing::Test {
 protected:
  Rebind() {
    for (const std::string& sql : std::vector<std::string>{
             "CREATE TABLE t (price DOUBLE PRECISION, ts TIMESTAMPTZ, body TEXT, pt GEOMETRY(Point, 4326), emb VECTOR(3)) "
             "WITH (index: [price, ts])",
             "CREATE INDEX t_body ON t USING gin (to_tsvector('simple', body))",
             "CREATE INDEX t_pt ON t USING gist (pt)", "CREATE INDEX t_emb ON t USING exact (emb)"}) {
      run(sql);
    }
    for (int i = 1; i <= 10; ++i) {
      run(fmt::format("INSERT INTO t (_key, price, body) VALUES ('k{}', {}, '{}')", i, i, i % 2 ? "cat" : "dog"));
    }
  }
  void run(std::string_view sql) {
    const std::string outcome = testing::run_write_sql(fixture.db(), sql);
    ASSERT_TRUE(outcome.starts_with("rows") || outcome.starts_with("notice")) << sql << ": " << outcome;
  }
  PreparedSql prepare(std::string_view sql, std::vector<ParamValue> params) {
    auto prepared = explain::prepare_sql(fixture.db(), sql, params, {}, nullptr);
    if (!prepared) throw std::runtime_error(prepared.error().display());
    return std::move(*prepared);
  }
  // The rows' values, one row per line.
  std::string rows(const PreparedSql& prepared) {
    auto out = testing::select_rows(fixture.db(), std::get<CompiledSelect>(prepared.compiled.payload));
    if (!out) return out.error();
    std::string text;
    for (const auto& row : *out) {
      for (const auto& v : row.values) text += v.sql_text() + " ";
      text += "\n";
    }
    return text;
  }
  testing::CatalogFixture fixture;
};

TEST_F(Rebind, RangesAndTextQueriesAreWrittenIntoTheSamePlan) {
  struct Case {
    std::string_view sql;
    std::vector<ParamValue> first, second;
  };
  const Case cases[] = {
      {"SELECT price FROM t WHERE price BETWEEN $1 AND $2", {num(2), num(4)}, {num(5), num(7)}},
      // The exclusive lower bound stays exclusive, the inclusive upper inclusive.
      {"SELECT price FROM t WHERE price > $1 AND price <= $2", {num(2), num(4)}, {num(6), num(8)}},
      {"SELECT price FROM t WHERE price = $1", {num(3)}, {num(9)}},
      {"SELECT price FROM t WHERE to_tsvector('simple', body) @@ to_tsquery('simple', $1)", {txt("cat")}, {txt("dog")}},
      {"SELECT price FROM t WHERE _key BETWEEN $1 AND $2", {txt("k2"), txt("k4")}, {txt("k5"), txt("k7")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    PreparedSql prepared = prepare(c.sql, c.first);
    ASSERT_TRUE(prepared.rebind_blockers.empty()) << prepared.rebind_blockers.front();
    const std::string before = rows(prepared);
    ASSERT_TRUE(CompiledStatement::rebind(prepared, fixture.db(), c.second));
    const std::string expected = rows(prepare(c.sql, c.second));
    EXPECT_NE(before, expected);
    EXPECT_EQ(rows(prepared), expected);
  }
}

TEST_F(Rebind, SpatialProbesAndVectorOrdersTakeTheNewValues) {
  using engine::index::spatial::PointFilter;
  struct Case {
    std::string_view sql;
    std::vector<ParamValue> first, second;
  };
  const Case cases[] = {
      {"SELECT price FROM t WHERE ST_DWithin(pt, ST_MakePoint($1, $2)::geography, $3)",
       {num(1), num(2), num(100)}, {num(3), num(4), num(500)}},
      {"SELECT price FROM t WHERE ST_Within(pt, ST_MakeEnvelope($1, 0, $2, 10, 4326))", {num(0), num(5)}, {num(6), num(9)}},
      {"SELECT price FROM t ORDER BY emb <-> $1 LIMIT 3",
       {ParamValue(std::vector<float>{1, 0, 0})}, {ParamValue(std::vector<float>{0, 0, 1})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    PreparedSql prepared = prepare(c.sql, c.first);
    ASSERT_TRUE(prepared.rebind_blockers.empty()) << prepared.rebind_blockers.front();
    ASSERT_TRUE(CompiledStatement::rebind(prepared, fixture.db(), c.second));
    const auto& got = std::get<CompiledSelect>(prepared.compiled.payload);
    const PreparedSql fresh = prepare(c.sql, c.second);
    const auto& want = std::get<CompiledSelect>(fresh.compiled.payload);
    EXPECT_EQ(got.order, want.order);
    ASSERT_EQ(got.filters.size(), want.filters.size());
    for (size_t i = 0; i < got.filters.size(); ++i) {
      EXPECT_EQ(got.filters[i].as<CompiledFilter::Point>()->filter.area,
                want.filters[i].as<CompiledFilter::Point>()->filter.area);
    }
  }
}

TEST_F(Rebind, NewValuesMeetThePrepareChecks) {
  struct Case {
    std::string_view sql;
    std::vector<ParamValue> first, second;
    std::string_view error;
  };
  const Case cases[] = {
      {"SELECT price FROM t WHERE price BETWEEN $1 AND $2", {num(1), num(2)}, {num(1)},
       "parameter: $2 is not bound; 1 parameter(s) were given"},
      {"SELECT price FROM t WHERE ST_DWithin(pt, ST_MakePoint($1, 0)::geography, 10)", {num(1)}, {num(200)},
       "ST_MakePoint(200"},
      {"SELECT price FROM t ORDER BY emb <-> $1 LIMIT 1", {ParamValue(std::vector<float>{1, 0, 0})}, {txt("x")},
       "a vector literal is written `[a,b,c]`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    PreparedSql prepared = prepare(c.sql, c.first);
    auto r = CompiledStatement::rebind(prepared, fixture.db(), c.second);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
  }
}

TEST_F(Rebind, ADistanceProbeThatKeptNoDistanceIsASyntaxError) {
  PreparedSql prepared = prepare("SELECT price FROM t WHERE ST_DWithin(pt, ST_MakePoint($1, 0)::geography, 10)", {num(1)});
  auto& point = std::get<CompiledFilter::Point>(std::get<CompiledSelect>(prepared.compiled.payload).filters.at(0).value);
  ASSERT_TRUE(point.rebind);
  point.rebind->metres.reset();
  auto r = CompiledStatement::rebind(prepared, fixture.db(), std::vector<ParamValue>{num(2)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LangError::syntax("ST_DWithin needs a distance", 0));
}

TEST_F(Rebind, FoldedValuesCompileTheKeptStatementAgain) {
  // now() is folded at prepare: each re-bind compiles again with a new clock.
  PreparedSql clocked = prepare("SELECT price FROM t WHERE price < $1 AND ts > now() - INTERVAL '1 day'", {num(5)});
  ASSERT_FALSE(clocked.rebind_blockers.empty());
  const auto key_of = [](const PreparedSql& p) {
    std::string out;
    for (const auto& f : std::get<CompiledSelect>(p.compiled.payload).filters) fmt_debug(f, out);
    return out;
  };
  const std::string first = key_of(clocked);
  ASSERT_TRUE(CompiledStatement::rebind(clocked, fixture.db(), std::vector<ParamValue>{num(5)}));
  EXPECT_NE(key_of(clocked), first);
  EXPECT_FALSE(clocked.rebind_blockers.empty());

  // A prepared INSERT folds its values: two runs draw two salts.
  run("CREATE TABLE users (name TEXT, hash TEXT) WITH (index: none)");
  PreparedSql insert = prepare("INSERT INTO users (_key, hash) VALUES ($1, crypt('pw', gen_salt('bf', 4)))", {txt("a")});
  ASSERT_FALSE(insert.rebind_blockers.empty());
  const auto hash_of = [](const PreparedSql& p) {
    return std::get<WriteStatement::Insert>(std::get<WriteStatement>(p.compiled.payload).value).rows.at(0).document.dump();
  };
  const std::string salt = hash_of(insert);
  ASSERT_TRUE(CompiledStatement::rebind(insert, fixture.db(), std::vector<ParamValue>{txt("b")}));
  EXPECT_NE(hash_of(insert), salt);

  // Without the parsed statement there is nothing to compile again.
  insert.statement.reset();
  auto refused = CompiledStatement::rebind(insert, fixture.db(), std::vector<ParamValue>{txt("c")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "unsupported: this prepared statement cannot be rebound and did not keep its parsed form");
}

}  // namespace
}  // namespace dravino::lang::compile

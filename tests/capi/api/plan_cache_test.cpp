// The plan cache: its bounds and order, and the handle's use of it in both
// modes: a hit re-binds, a failure is never put back, and no plan outlives
// a catalog change, even one committed by another thread between the lookup
// and the run (in service mode, a plan runs only on published snapshots of
// the catalog it was compiled against).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capi/api/plan_cache.h"
#include "capi/api/statements.h"
#include "support/temp_dir.h"

namespace dravino::capi::api {
namespace {

using lang::value::ParamValue;

// A statement to keep; the cache never looks inside it.
lang::compile::PreparedSql plan_cache_entry() {
  return {lang::compile::CompiledStatement{lang::compile::CompiledKind::Text, std::string("x"), {}}, {}, {}, {}};
}

TEST(PlanCacheBounds, CountBytesAndRecency) {
  PlanCache cache;
  const auto text = [](int i, size_t size = 0) {
    std::string t = "SELECT " + std::to_string(i);
    if (size > t.size()) t.append(size - t.size(), ' ');
    return t;
  };
  cache.insert(text(0, 8192), 0, plan_cache_entry());
  cache.insert(text(1, 8193), 0, plan_cache_entry());
  EXPECT_TRUE(cache.holds(text(0, 8192), 0));
  EXPECT_FALSE(cache.holds(text(1, 8193), 0));
  cache.clear();

  for (int i = 0; i < 64; ++i) cache.insert(text(i), 0, plan_cache_entry());
  ASSERT_TRUE(cache.take(text(0), 0));  // a hit leaves; put back, it is the newest
  cache.insert(text(0), 0, plan_cache_entry());
  cache.insert(text(64), 0, plan_cache_entry());
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_TRUE(cache.holds(text(0), 0));
  EXPECT_FALSE(cache.holds(text(1), 0));
  EXPECT_FALSE(cache.holds(text(2), 1)) << "the generation is part of the key";
  EXPECT_FALSE(cache.holds("select 2", 0)) << "case makes another key";
  EXPECT_FALSE(cache.holds("SELECT  2", 0)) << "blanks make another key";
  cache.clear();

  for (int i = 0; i < 32; ++i) cache.insert(text(i, 8192), 0, plan_cache_entry());
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_EQ(cache.total_bytes(), 262'144u);
  cache.insert(text(32, 8192), 0, plan_cache_entry());
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_FALSE(cache.holds(text(0, 8192), 0));
  EXPECT_TRUE(cache.holds(text(32, 8192), 0));
}

// The parameter: service mode.
class PlanCacheRoad : public ::testing::TestWithParam<bool> {
 protected:
  PlanCacheRoad() {
    auto opened = GetParam() ? Db::open_service((dir / "db").string()) : Db::open((dir / "db").string(), {});
    if (!opened) throw std::runtime_error(opened.error().message());
    db = std::move(*opened);
    execute("CREATE TABLE t (n INT) WITH (index: [n])");
    execute("INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2), ('c', 3)");
  }
  void execute(std::string_view sql) {
    auto r = execute_sql(*db, sql, {});
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
  }
  // The rows' values joined, or the error.
  std::string query(std::string_view sql, std::vector<ParamValue> params = {}) {
    auto r = query_sql(*db, sql, params);
    if (!r) return r.error().message();
    std::string out;
    for (const auto& row : r->rows) {
      for (const auto& v : row) out += v.sql_text() + " ";
    }
    return out;
  }
  testing::TempDir dir;
  std::unique_ptr<Db> db;
};

TEST_P(PlanCacheRoad, AHitIsReBoundAndAFailureIsNotKept) {
  const std::string_view sql = "SELECT n FROM t WHERE n >= $1";
  EXPECT_EQ(query(sql, {ParamValue(int64_t{2})}), "2 3 ");
  EXPECT_TRUE(db->holds_plan(sql, db->catalog_generation()));
  EXPECT_EQ(query(sql, {ParamValue(int64_t{3})}), "3 ");
  EXPECT_NE(query(sql, {ParamValue(2.5)}).find("is not a whole number"), std::string::npos);
  EXPECT_FALSE(db->holds_plan(sql, db->catalog_generation()));
  EXPECT_EQ(query(sql, {ParamValue(int64_t{1})}), "1 2 3 ");
}

TEST_P(PlanCacheRoad, ACatalogChangeIsJudgedByTheCompiledStatement) {
  const std::string_view sql = "SELECT n FROM t WHERE n >= 0";
  EXPECT_EQ(query(sql), "1 2 3 ");
  const uint64_t before = db->catalog_generation();
  execute("INSERT INTO t (_key, n) VALUES ('d', 4)");
  EXPECT_EQ(db->catalog_generation(), before) << "a row write keeps the plans";
  execute("/* c */ DROP TABLE t");
  EXPECT_GT(db->catalog_generation(), before);
  EXPECT_FALSE(db->holds_plan(sql, before));
  execute("CREATE TABLE t (n INT) WITH (index: [n])");
  execute("INSERT INTO t (_key, n) VALUES ('z', 9)");
  EXPECT_EQ(query(sql), "9 ");
}

// One thread queries t while another drops and re-creates it with other
// rows: every answer is of one table or the other, never a plan of the
// dropped table run against the new one (which would fail or mix them).
TEST_P(PlanCacheRoad, AReaderNeverRunsAPlanOfADroppedTable) {
  const std::string_view sql = "SELECT n FROM t WHERE n >= $1";
  std::atomic<bool> stop = false;
  std::atomic<int> runs = 0;
  std::string bad;
  const std::vector<ParamValue> from_zero{ParamValue(int64_t{0})};
  std::thread reader([&] {
    while (!stop) {
      auto r = query_sql(*db, sql, from_zero);
      ++runs;
      if (!r) {
        // Only the absence of t, between its drop and its creation.
        if (r.error().message().find("`t`") == std::string::npos) bad = r.error().message();
        continue;
      }
      std::string out;
      for (const auto& row : r->rows) out += row.at(0).sql_text() + " ";
      if (out != "1 2 3 " && out != "7 " && !out.empty()) bad = out;
    }
  });
  for (int round = 0; round < 20; ++round) {
    execute("DROP TABLE t");
    execute("CREATE TABLE t (n INT) WITH (index: [n])");
    execute(round % 2 ? "INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2), ('c', 3)"
                      : "INSERT INTO t (_key, n) VALUES ('x', 7)");
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad, "");
  EXPECT_GT(runs.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PlanCacheRoad, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Service" : "Single"; });

}  // namespace
}  // namespace dravino::capi::api

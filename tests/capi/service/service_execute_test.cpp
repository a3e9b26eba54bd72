// The statement runner of the execute calls: the service's transaction
// barrier, by first word and by what a statement compiled to, which single
// mode does not have; and, in both modes, the time-out and the interrupt
// flag, which stop a statement before it commits anything.
#include "capi/service/service_execute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/api/collections.h"
#include "capi/api/documents.h"
#include "capi/service/statement_barrier.h"
#include "support/temp_dir.h"

namespace dravino::capi::service {
namespace {

struct ExecuteFixture {
  testing::TempDir dir;
  std::unique_ptr<api::Db> db;

  explicit ExecuteFixture(bool service_mode) {
    auto opened = service_mode ? api::Db::open_service((dir / "db").string())
                               : api::Db::open((dir / "db").string(), {});
    EXPECT_TRUE(opened);
    db = std::move(*opened);
  }

  // One statement in its own guard, committed when it succeeds.
  ServiceResult<uint64_t> execute(const std::string& sql, std::vector<JsonValue> params = {}) {
    api::WriterGuard guard(*db);
    auto r = service_execute(guard, sql, params);
    if (r) {
      EXPECT_TRUE(guard.commit());
    }
    return r;
  }

  uint64_t rows(const std::string& table) { return *api::count_rows(*db, table); }
};

std::string execute_error(const ServiceResult<uint64_t>& r) { return r ? "succeeded" : r.error().display(); }

TEST(ServiceExecute, TheBarrierRefusesTransactionBoundariesBeforeTheyRun) {
  ExecuteFixture f(true);
  ASSERT_TRUE(f.execute("CREATE TABLE t (n INT)"));
  const struct {
    const char* sql;
    const char* keyword;
  } cases[] = {
      {"  commit", "COMMIT"},
      {"Start Transaction", "START"},
      {"\u3000begin", "BEGIN"},
      {"END", "END"},
      // A comment hides the first word; what the statement compiled to
      // does not.
      {"/* x */ ROLLBACK", "ROLLBACK"},
      {"-- done\nCOMMIT", "COMMIT"},
  };
  for (const auto& c : cases) {
    {
      api::WriterGuard guard(*f.db);
      ASSERT_TRUE(service_execute(guard, "INSERT INTO t (_key, n) VALUES ('a', 1)", {}));
      auto r = service_execute(guard, c.sql, {});
      ASSERT_FALSE(r) << c.sql;
      EXPECT_EQ(r.error().kind(), ServiceError::Kind::Refused);
      EXPECT_EQ(r.error().display(), barrier_message(c.keyword)) << c.sql;
      EXPECT_EQ(r.error().to_ffi().code(), 1);
      // Nothing ran: the insert before it is still this guard's to commit.
      ASSERT_TRUE(guard.commit());
    }
    EXPECT_EQ(f.rows("t"), 1u) << c.sql;
    ASSERT_TRUE(f.execute("DELETE FROM t"));
  }
  EXPECT_EQ(barrier_message("COMMIT"),
            "COMMIT: BEGIN, COMMIT and ROLLBACK are the service's own barrier: use dravino_tx_begin with "
            "dravino_tx_commit or dravino_tx_rollback so the change feed fires exactly once, after durability");
  // The whole letter run is the word: ENDING goes on to the compiler.
  auto ending = f.execute("ENDING");
  ASSERT_FALSE(ending);
  EXPECT_NE(ending.error().kind(), ServiceError::Kind::Refused);
}

TEST(ServiceExecute, SingleModeRunsBoundaries) {
  ExecuteFixture f(false);
  ASSERT_TRUE(f.execute("CREATE TABLE t (n INT)"));
  EXPECT_TRUE(f.execute("  commit")) << "single mode has no barrier";
  EXPECT_EQ(*f.execute("INSERT INTO t (_key, n) VALUES ($1, 1)", {JsonValue("a")}), 1u);
  EXPECT_EQ(f.rows("t"), 1u);
}

TEST(ServiceExecute, TheTimeOutStopsALongUpdateAndIsRolledBack) {
  for (const bool service_mode : {true, false}) {
    ExecuteFixture f(service_mode);
    ASSERT_TRUE(f.execute("CREATE TABLE t (n INT)"));
    std::string insert = "INSERT INTO t (_key, n) VALUES ";
    constexpr int kRows = 20000;
    for (int i = 0; i < kRows; ++i) insert += (i ? ",('" : "('") + std::to_string(i) + "', 1)";
    ASSERT_EQ(*f.execute(insert), uint64_t{kRows});

    auto& timeout_us = f.db->statement_settings().timeout_us;
    timeout_us = 1000;
    auto stopped = f.execute("UPDATE t SET n = 2 WHERE n = 1");
    EXPECT_NE(execute_error(stopped).find("Deadline"), std::string::npos) << execute_error(stopped);
    EXPECT_EQ((**api::get_document(*f.db, "t", "0"))["n"], 1) << "the stopped update left nothing";

    timeout_us = 0;
    EXPECT_EQ(*f.execute("UPDATE t SET n = 2 WHERE n = 1"), uint64_t{kRows});
    timeout_us = UINT64_MAX;
    EXPECT_EQ(*f.execute("UPDATE t SET n = 3 WHERE n = 2"), uint64_t{kRows});
  }
}

TEST(ServiceExecute, TheInterruptCancelsStatementsUntilCleared) {
  for (const bool service_mode : {true, false}) {
    ExecuteFixture f(service_mode);
    ASSERT_TRUE(f.execute("CREATE TABLE t (n INT)"));
    ASSERT_TRUE(f.execute("INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2)"));
    auto& interrupt = f.db->statement_settings().interrupt;
    interrupt = true;
    const std::string del = "DELETE FROM t WHERE _key IN (SELECT _key FROM t)";
    auto cancelled = f.execute(del);
    EXPECT_NE(execute_error(cancelled).find("Cancelled"), std::string::npos) << execute_error(cancelled);
    EXPECT_EQ(f.rows("t"), 2u);
    interrupt = false;
    EXPECT_EQ(*f.execute(del), 2u);
  }
}

TEST(ServiceExecute, ACatalogChangeDropsThePlansAndAFailureNone) {
  ExecuteFixture f(true);
  const uint64_t start = f.db->catalog_generation();
  ASSERT_TRUE(f.execute("create table t (n int)"));
  EXPECT_GT(f.db->catalog_generation(), start);
  // A definition may commit on its way to a failure, so the failed run of
  // one moves the version on too; a statement refused before it runs not.
  EXPECT_FALSE(f.execute("create table t (n int)"));
  const uint64_t created = f.db->catalog_generation();
  EXPECT_FALSE(f.execute("SELECT n FROM t")) << "rows belong to the query calls";
  EXPECT_FALSE(f.execute("create table u (n nosuchtype)"));
  ASSERT_TRUE(f.execute("INSERT INTO t (_key, n) VALUES ('a', 1)"));
  EXPECT_EQ(f.db->catalog_generation(), created);
}

}  // namespace
}  // namespace dravino::capi::service

// The SQL statement calls and the row cursors through the public header,
// on a single-mode and on a service-mode handle alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

class StatementCalls : public ::testing::TestWithParam<OpenMode> {
 protected:
  void SetUp() override {
    db_.reset(GetParam().open((dir_ / "db").c_str()));
    ASSERT_TRUE(db_) << last_error();
    ASSERT_EQ(dravino_execute(db(), "CREATE TABLE t (n INT) WITH (index: [n])", nullptr), 0) << last_error();
    ASSERT_EQ(dravino_execute(db(), "INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4), ('e', 5)",
                              nullptr),
              5)
        << last_error();
  }
  dravino_db* db() { return db_.get(); }
  std::string query(const char* sql, const char* params = nullptr) {
    auto answer = take(dravino_query(db(), sql, params));
    return answer ? *answer : "ERROR " + last_error();
  }

  TempDir dir_;
  Handle db_;
};

TEST_P(StatementCalls, QueryAnswersRowsAndRefusesOtherClassesWithoutWriting) {
  EXPECT_EQ(query("SELECT n FROM t WHERE n >= $1 ORDER BY n", "[4]"), R"([{"n":4},{"n":5}])");
  EXPECT_EQ(query("SELECT n FROM t WHERE n >= $1 ORDER BY n", "5"), R"([{"n":5}])");  // cached, re-bound
  EXPECT_EQ(query("SELECT n FROM t WHERE n > 100", "  \n"), "[]");
  EXPECT_EQ(query("SELECT _id AS id, n FROM t WHERE n = $1", "[2]"), R"([{"id":"1:2","n":2}])");
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);

  const struct {
    const char* sql;
    std::string error;
  } refusals[] = {
      {"INSERT INTO t (_key, n) VALUES ('z', 9)",
       "dravino_query on `INSERT INTO t` refused: the statement writes rows rather than returning them: use "
       "dravino_execute"},
      {"DROP TABLE t",
       "dravino_query on `DROP TABLE t` refused: the statement writes rows rather than returning them: use "
       "dravino_execute"},
      // A write compiled to a fixed notice is refused with its notice.
      {"CREATE INDEX ON t (n)",
       "dravino_query on `CREATE INDEX ON` refused: the statement returns no rows: CREATE INDEX"},
      {"EXPLAIN SELECT n FROM t",
       "dravino_query on `EXPLAIN SELECT n` refused: an EXPLAIN returns a plan and not rows: use dravino_explain"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(dravino_query(db(), c.sql, nullptr), nullptr) << c.sql;
    EXPECT_TRUE(last_error().starts_with(c.error)) << last_error();
  }
  // Nothing of what was refused is there: the table, its rows and its index.
  EXPECT_EQ(query("SELECT count(*) AS c FROM t"), R"([{"c":5}])");
  EXPECT_EQ(dravino_count_rows(db(), "t"), 5);

  EXPECT_EQ(dravino_query(db(), "SELECT n FROM t", "[1"), nullptr);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
  EXPECT_TRUE(last_error().starts_with("`params` is not JSON: ")) << last_error();
  EXPECT_EQ(dravino_query(db(), nullptr, nullptr), nullptr);
  EXPECT_EQ(last_error(), "`sql` is NULL; it is required");
}

TEST_P(StatementCalls, ExecuteAndExplain) {
  EXPECT_EQ(dravino_execute(db(), "UPDATE t SET n = n + 10 WHERE n >= $1", "[4]"), 2) << last_error();
  const struct {
    const char* sql;
    std::string error;
  } refusals[] = {
      {"SELECT n FROM t",
       "dravino_execute on `SELECT n FROM` refused: the statement returns rows: use dravino_query or "
       "dravino_query_open"},
      {"EXPLAIN SELECT n FROM t",
       "dravino_execute on `EXPLAIN SELECT n` refused: an EXPLAIN returns a plan: use dravino_explain"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(dravino_execute(db(), c.sql, nullptr), -1) << c.sql;
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED);
    EXPECT_EQ(last_error(), c.error);
  }
  auto plan = take(dravino_explain(db(), "SELECT n FROM t WHERE n >= $1", "[14]"));
  ASSERT_TRUE(plan) << last_error();
  EXPECT_NE(plan->find("rows: 2 in 1 page(s)"), std::string::npos) << *plan;
  EXPECT_EQ(dravino_explain(db(), "SELEC n", nullptr), nullptr);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
}

// A refusal names an exported call, and that call answers the same text
// (or, for a write to explain, the text with its EXPLAIN): a host is never
// sent to a call it does not have.
TEST_P(StatementCalls, EveryRefusalNamesACallThatAnswers) {
  enum Call { Query, Execute, Explain };
  const auto run = [&](Call call, const char* sql) -> std::optional<std::string> {
    if (call == Execute) {
      const int64_t n = dravino_execute(db(), sql, nullptr);
      return n < 0 ? std::nullopt : std::optional<std::string>(std::to_string(n));
    }
    return take(call == Query ? dravino_query(db(), sql, nullptr) : dravino_explain(db(), sql, nullptr));
  };
  const struct {
    Call refusing;
    const char* sql;
    const char* named;  // the call the message names
    Call answering;
    const char* answered;  // the text the named call takes
  } cases[] = {
      {Query, "INSERT INTO t (_key, n) VALUES ('z', 9)", "use dravino_execute", Execute,
       "INSERT INTO t (_key, n) VALUES ('z', 9)"},
      {Query, "EXPLAIN SELECT n FROM t", "use dravino_explain", Explain, "EXPLAIN SELECT n FROM t"},
      {Query, "EXPLAIN SELECT relname FROM pg_class", "use dravino_explain", Explain,
       "EXPLAIN SELECT relname FROM pg_class"},
      {Query, "EXPLAIN DELETE FROM t WHERE n > 2", "use dravino_explain", Explain, "EXPLAIN DELETE FROM t WHERE n > 2"},
      {Execute, "EXPLAIN DROP TABLE t", "use dravino_explain", Explain, "EXPLAIN DROP TABLE t"},
      {Execute, "SELECT n FROM t", "use dravino_query or dravino_query_open", Query, "SELECT n FROM t"},
      {Explain, "DELETE FROM t WHERE n > 2", "`dravino_explain(db, \"EXPLAIN <statement>\", params)`", Explain,
       "EXPLAIN DELETE FROM t WHERE n > 2"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(run(c.refusing, c.sql)) << c.sql;
    EXPECT_NE(last_error().find(c.named), std::string::npos) << c.sql << ": " << last_error();
    EXPECT_TRUE(run(c.answering, c.answered)) << c.answered << ": " << last_error();
  }
  EXPECT_EQ(query("SELECT count(*) AS c FROM t"), R"([{"c":6}])") << "an explained write writes nothing";

  if (!GetParam().service) return;
  EXPECT_EQ(dravino_execute(db(), "BEGIN", nullptr), -1);
  EXPECT_NE(last_error().find("use dravino_tx_begin with dravino_tx_commit or dravino_tx_rollback"), std::string::npos)
      << last_error();
  dravino_tx* tx = dravino_tx_begin(db());
  ASSERT_NE(tx, nullptr) << last_error();
  EXPECT_EQ(dravino_tx_execute(tx, "DELETE FROM t WHERE n = 9", nullptr), 1) << last_error();
  EXPECT_EQ(dravino_tx_commit(tx), 0) << last_error();
}

TEST_P(StatementCalls, PreparedStatements) {
  EXPECT_EQ(dravino_prepare(db(), "SELECT 1; SELECT 2"), nullptr);
  EXPECT_NE(last_error().find("one statement per call; the text continues after the first"), std::string::npos)
      << last_error();

  dravino_stmt* select = dravino_prepare(db(), "SELECT n FROM t WHERE n = $1");
  ASSERT_NE(select, nullptr) << last_error();
  EXPECT_EQ(dravino_stmt_rebindable(select), 2);
  // A failed first compile leaves the statement uncompiled; the next run compiles.
  EXPECT_EQ(dravino_stmt_query(select, R"(["x"])"), nullptr);
  EXPECT_EQ(dravino_stmt_rebindable(select), 2);
  for (int n = 1; n <= 3; ++n) {
    auto rows = take(dravino_stmt_query(select, std::to_string(n).c_str()));
    EXPECT_EQ(rows.value_or(last_error()), "[{\"n\":" + std::to_string(n) + "}]");
  }
  EXPECT_EQ(dravino_stmt_rebindable(select), 1);
  dravino_stmt_free(select);

  dravino_stmt* insert = dravino_prepare(db(), "INSERT INTO t (_key, n) VALUES ($1, $2)");
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(dravino_stmt_query(insert, R"(["q", 7])"), nullptr);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED);
  for (int i = 0; i < 3; ++i) {
    const std::string params = "[\"p" + std::to_string(i) + "\", " + std::to_string(100 + i) + "]";
    EXPECT_EQ(dravino_stmt_execute(insert, params.c_str()), 1) << last_error();
  }
  dravino_stmt_free(insert);
  EXPECT_EQ(query("SELECT count(*) AS c FROM t"), R"([{"c":8}])");

  // A prepared statement follows its table through DROP and CREATE, and a
  // prepared write takes its new parameters.
  dravino_stmt* kept = dravino_prepare(db(), "SELECT n FROM t WHERE n >= $1 ORDER BY n");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(take(dravino_stmt_query(kept, "101")).value_or(last_error()), R"([{"n":101},{"n":102}])");
  ASSERT_GE(dravino_execute(db(), "DROP TABLE t", nullptr), 0) << last_error();
  ASSERT_EQ(dravino_execute(db(), "CREATE TABLE t (n INT) WITH (index: [n])", nullptr), 0) << last_error();
  ASSERT_EQ(dravino_execute(db(), "INSERT INTO t (_key, n) VALUES ('x', 7), ('y', 8)", nullptr), 2) << last_error();
  EXPECT_EQ(take(dravino_stmt_query(kept, "8")).value_or(last_error()), R"([{"n":8}])");
  dravino_stmt_free(kept);
  dravino_stmt* remove = dravino_prepare(db(), "DELETE FROM t WHERE n > $1");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(dravino_stmt_execute(remove, "8"), 0) << last_error();
  EXPECT_EQ(dravino_stmt_execute(remove, "6"), 2) << last_error();
  dravino_stmt_free(remove);

  EXPECT_EQ(dravino_stmt_query(nullptr, nullptr), nullptr);
  EXPECT_EQ(last_error(), "`stmt` is NULL");
  EXPECT_EQ(dravino_stmt_rebindable(nullptr), -1);
  dravino_stmt_free(nullptr);
}

// The answer of each next call up to the end, which must come without an
// error.
std::vector<std::string> statement_calls_drain(dravino_cursor* cursor) {
  std::vector<std::string> batches;
  for (;;) {
    auto batch = take(dravino_scan_next(cursor));
    if (!batch) break;
    batches.push_back(*batch);
  }
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK) << last_error();
  return batches;
}

TEST_P(StatementCalls, ScanCursorReadsEachBatchAsItIsThen) {
  dravino_cursor* scan = dravino_scan_open(db(), "t", 2);
  ASSERT_NE(scan, nullptr) << last_error();
  auto first = take(dravino_scan_next(scan));
  EXPECT_EQ(first.value_or(last_error()), R"([{"_key":"a","n":1},{"_key":"b","n":2}])");
  // Between refills the table is free: a deleted row not yet read is not
  // read, a new row with a later entity id is.
  EXPECT_EQ(dravino_execute(db(), "DELETE FROM t WHERE n = 3", nullptr), 1) << last_error();
  EXPECT_EQ(dravino_execute(db(), "INSERT INTO t (_key, n) VALUES ('f', 6)", nullptr), 1) << last_error();
  EXPECT_EQ(statement_calls_drain(scan),
            (std::vector<std::string>{R"([{"_key":"d","n":4},{"_key":"e","n":5}])", R"([{"_key":"f","n":6}])"}));
  EXPECT_EQ(dravino_query_next(scan), nullptr);  // the same call, still at the end
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
  dravino_scan_close(scan);

  ASSERT_EQ(dravino_execute(db(), "CREATE TABLE empty (n INT)", nullptr), 0) << last_error();
  scan = dravino_scan_open(db(), "empty", 0);
  ASSERT_NE(scan, nullptr);
  EXPECT_TRUE(statement_calls_drain(scan).empty());
  dravino_query_close(scan);

  EXPECT_EQ(dravino_scan_open(db(), "x", 0), nullptr);
  EXPECT_EQ(last_error(), "collection `x` is not in the catalog");
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
  EXPECT_EQ(dravino_scan_next(nullptr), nullptr);
  EXPECT_EQ(last_error(), "`scan` is NULL");
  dravino_scan_close(nullptr);
}

TEST_P(StatementCalls, QueryCursorPagesARowSelectOnly) {
  dravino_cursor* cursor = dravino_query_open(db(), "SELECT n FROM t WHERE n >= $1 ORDER BY n", "[2]", 3);
  ASSERT_NE(cursor, nullptr) << last_error();
  EXPECT_EQ(statement_calls_drain(cursor), (std::vector<std::string>{R"([{"n":2},{"n":3},{"n":4}])", R"([{"n":5}])"}));
  dravino_query_close(cursor);

  const struct {
    const char* sql;
    uint64_t page;
    std::string error;
  } refusals[] = {
      {"SELECT n FROM t", 8193, "query page size requires 1..8192 rows"},
      {"SELECT count(*) FROM t", 0, "this statement is not a row SELECT and pages no rows"},
      {"EXPLAIN SELECT n FROM t", 0, "an EXPLAIN pages no rows: it is one text answer"},
      {"INSERT INTO t (_key, n) VALUES ('z', 9)", 0, "this statement is not a row SELECT and pages no rows"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(dravino_query_open(db(), c.sql, nullptr, c.page), nullptr) << c.sql;
    EXPECT_NE(last_error().find(c.error), std::string::npos) << last_error();
  }
  EXPECT_EQ(dravino_count_rows(db(), "t"), 5);
}

// The rows of each answer up to the end of the cursor.
std::vector<size_t> statement_calls_batch_sizes(dravino_cursor* cursor) {
  std::vector<size_t> sizes;
  for (const auto& batch : statement_calls_drain(cursor)) sizes.push_back(std::ranges::count(batch, '{'));
  return sizes;
}

TEST_P(StatementCalls, ZeroSizesMeanTheDefaults) {
  std::string rows = "[";
  for (int n = 6; n <= 4105; ++n) {
    const std::string v = std::to_string(n);
    rows += (n > 6 ? R"(,{"key":"k)" : R"({"key":"k)") + v + R"(","doc":{"n":)" + v + "}}";
  }
  ASSERT_EQ(dravino_put_many(db(), "t", (rows + "]").c_str()), 4100) << last_error();

  dravino_cursor* scan = dravino_scan_open(db(), "t", 0);
  ASSERT_NE(scan, nullptr) << last_error();
  std::vector<size_t> batches(16, 256);
  batches.push_back(9);
  EXPECT_EQ(statement_calls_batch_sizes(scan), batches);
  dravino_scan_close(scan);

  dravino_cursor* pages = dravino_query_open(db(), "SELECT n FROM t", nullptr, 0);
  ASSERT_NE(pages, nullptr) << last_error();
  EXPECT_EQ(statement_calls_batch_sizes(pages), (std::vector<size_t>{4096, 9}));
  dravino_query_close(pages);
}

// A row write whose values are bare parameters writes each run's values into
// the plan it compiled first; one that folds a parameter into a subquery
// compiles at every run. A value the column refuses is refused at the
// re-bind as the compilation refuses it.
TEST_P(StatementCalls, RowWritesTakeEachRunsParametersInPlace) {
  const struct {
    const char* sql;
    std::vector<const char*> runs;  // the parameters of each run, each writing one row
    int32_t rebindable;
    // The rows of "SELECT _key, n FROM t WHERE n > 5 ORDER BY n" after the
    // runs, rows of one n in the order they were written.
    const char* after;
  } writes[] = {
      {"INSERT INTO t (_key, n) VALUES ($1, $2)", {R"(["p", 10])", R"(["q", 11])"}, 1,
       R"([{"_key":"p","n":10},{"_key":"q","n":11}])"},
      {"UPDATE t SET n = $2 WHERE _key = $1", {R"(["q", 20])", R"(["a", 21])"}, 1,
       R"([{"_key":"p","n":10},{"_key":"q","n":20},{"_key":"a","n":21}])"},
      {"UPDATE t SET n = $1 WHERE n = $2", {"[30, 10]", "[31, 20]"}, 1,
       R"([{"_key":"a","n":21},{"_key":"p","n":30},{"_key":"q","n":31}])"},
      {"DELETE FROM t WHERE _key = $1", {R"(["p"])", R"(["a"])"}, 1, R"([{"_key":"q","n":31}])"},
      {"INSERT INTO t (_key, n) VALUES ($1, (SELECT n FROM t WHERE _key = $2))", {R"(["r", "q"])", R"(["s", "r"])"},
       0, R"([{"_key":"q","n":31},{"_key":"r","n":31},{"_key":"s","n":31}])"},
  };
  for (const auto& w : writes) {
    dravino_stmt* stmt = dravino_prepare(db(), w.sql);
    ASSERT_NE(stmt, nullptr) << last_error();
    for (const char* params : w.runs) EXPECT_EQ(dravino_stmt_execute(stmt, params), 1) << w.sql << " " << last_error();
    EXPECT_EQ(dravino_stmt_rebindable(stmt), w.rebindable) << w.sql;
    dravino_stmt_free(stmt);
    EXPECT_EQ(query("SELECT _key, n FROM t WHERE n > 5 ORDER BY n"), w.after) << w.sql;
  }

  dravino_stmt* insert = dravino_prepare(db(), "INSERT INTO t (_key, n) VALUES ($1, $2)");
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(dravino_stmt_execute(insert, R"(["x", 40])"), 1) << last_error();
  EXPECT_EQ(dravino_stmt_execute(insert, R"(["y", "forty"])"), -1);
  const std::string refused = last_error();
  EXPECT_EQ(dravino_execute(db(), "INSERT INTO t (_key, n) VALUES ($1, $2)", R"(["y", "forty"])"), -1);
  EXPECT_EQ(refused, last_error());
  EXPECT_EQ(dravino_stmt_execute(insert, R"(["y", 41])"), 1) << last_error();
  dravino_stmt_free(insert);
  EXPECT_EQ(query("SELECT _key FROM t WHERE n >= 40 ORDER BY n"), R"([{"_key":"x"},{"_key":"y"}])");
}

// A many-row INSERT re-bound in place keeps its literal values and its
// conflict rule from run to run.
TEST_P(StatementCalls, AManyRowInsertKeepsItsLiteralsAndConflictRule) {
  dravino_stmt* stmt =
      dravino_prepare(db(), "INSERT INTO t (_key, n) VALUES ($1, 6), ($2, $3) ON CONFLICT (_key) DO UPDATE SET n = EXCLUDED.n");
  ASSERT_NE(stmt, nullptr) << last_error();
  EXPECT_EQ(dravino_stmt_execute(stmt, R"(["m", "n", 7])"), 2) << last_error();
  EXPECT_EQ(dravino_stmt_execute(stmt, R"(["p", "n", 9])"), 2) << last_error();
  EXPECT_EQ(dravino_stmt_rebindable(stmt), 1);
  dravino_stmt_free(stmt);
  EXPECT_EQ(query("SELECT _key, n FROM t WHERE n > 5 ORDER BY n"),
            R"([{"_key":"m","n":6},{"_key":"p","n":6},{"_key":"n","n":9}])");
}

// The execute calls keep a row write they ran to run its text again with
// new parameters, and drop it once the catalog changes under it.
TEST_P(StatementCalls, ExecuteKeepsARowWriteUntilTheCatalogChanges) {
  const char* insert = "INSERT INTO t (_key, n) VALUES ($1, $2)";
  EXPECT_EQ(dravino_execute(db(), insert, R"(["p", 10])"), 1) << last_error();
  EXPECT_EQ(dravino_execute(db(), insert, R"(["q", 11])"), 1) << last_error();
  dravino_tx* tx = dravino_tx_begin(db());
  ASSERT_NE(tx, nullptr) << last_error();
  EXPECT_EQ(dravino_tx_execute(tx, insert, R"(["r", 12])"), 1) << last_error();
  EXPECT_EQ(dravino_tx_execute(tx, insert, R"(["s", 13])"), 1) << last_error();
  EXPECT_EQ(dravino_tx_commit(tx), 0) << last_error();
  EXPECT_EQ(query("SELECT _key, n FROM t WHERE n > 5 ORDER BY n"),
            R"([{"_key":"p","n":10},{"_key":"q","n":11},{"_key":"r","n":12},{"_key":"s","n":13}])");

  // The same text now writes to another table of the same name, whose n is
  // text: a plan of the old table would refuse the value.
  ASSERT_GE(dravino_execute(db(), "DROP TABLE t", nullptr), 0) << last_error();
  ASSERT_EQ(dravino_execute(db(), "CREATE TABLE t (n TEXT) WITH (index: none)", nullptr), 0) << last_error();
  EXPECT_EQ(dravino_execute(db(), insert, R"(["t", "ten"])"), 1) << last_error();
  EXPECT_EQ(query("SELECT _key, n FROM t"), R"([{"_key":"t","n":"ten"}])");
}

// A query cursor renders each batch as the query answer renders the same
// rows, whatever the values: a missing member, null, booleans, negative
// and large numbers, text to escape, JSON, ids and a column named twice.
TEST_P(StatementCalls, QueryCursorBatchesAreTheQueryAnswer) {
  ASSERT_EQ(dravino_execute(db(), "CREATE TABLE v (s TEXT, i INT, r REAL, b BOOLEAN, j JSON) WITH (index: none)",
                            nullptr),
            0)
      << last_error();
  ASSERT_EQ(dravino_put_many(db(), "v",
                             R"([{"key":"k1","doc":{"s":"a \"quoted\"\nline","i":-7,"r":0.1,"b":true,"j":{"z":[1,"x"],"a":null}}},
                                 {"key":"k2","doc":{"s":"\u00e9\u0001","i":null,"r":1e300,"b":false}},
                                 {"key":"k3","doc":{"i":9223372036854775807,"r":-0.0,"j":[]}}])"),
            3)
      << last_error();
  const char* select = "SELECT _key, _id, s, i, r, b, j, i AS i FROM v";
  const std::string answer = query(select);
  ASSERT_TRUE(answer.starts_with("[{")) << answer;
  dravino_cursor* cursor = dravino_query_open(db(), select, nullptr, 2);
  ASSERT_NE(cursor, nullptr) << last_error();
  const auto batches = statement_calls_drain(cursor);
  dravino_query_close(cursor);
  ASSERT_EQ(batches.size(), 2u);
  // The batches' objects, in turn, are the answer's.
  const std::string joined = batches[0].substr(0, batches[0].size() - 1) + "," + batches[1].substr(1);
  EXPECT_EQ(joined, answer);
  cursor = dravino_query_open(db(), select, nullptr, 0);
  ASSERT_NE(cursor, nullptr) << last_error();
  EXPECT_EQ(statement_calls_drain(cursor), std::vector<std::string>{answer});
  dravino_query_close(cursor);
}

INSTANTIATE_TEST_SUITE_P(Modes, StatementCalls, ::testing::ValuesIn(kOpenModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatementCallsService, PreparedExecuteKeepsTheBarrierTheInterruptAndTheTimeOut) {
  TempDir dir;
  Handle db(dravino_open_service((dir / "db").c_str()));
  ASSERT_TRUE(db) << last_error();
  ASSERT_EQ(dravino_execute(db.get(), "CREATE TABLE t (n INT)", nullptr), 0) << last_error();

  dravino_stmt* commit = dravino_prepare(db.get(), "COMMIT");
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(dravino_stmt_execute(commit, nullptr), -1);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED);
  EXPECT_TRUE(last_error().starts_with("COMMIT: BEGIN, COMMIT and ROLLBACK are the service's own barrier")) << last_error();
  dravino_stmt_free(commit);

  dravino_stmt* insert = dravino_prepare(db.get(), "INSERT INTO t (_key, n) VALUES ($1, 1)");
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(dravino_stmt_execute(insert, R"(["a"])"), 1) << last_error();
  ASSERT_EQ(dravino_cancel(db.get()), 0);
  EXPECT_EQ(dravino_stmt_execute(insert, R"(["b"])"), -1);  // re-bound in place: no compilation to interrupt
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_BUSY);
  ASSERT_EQ(dravino_clear_interrupt(db.get()), 1);
  EXPECT_EQ(dravino_count_rows(db.get(), "t"), 1);
  dravino_stmt_free(insert);

  // A 1 ms time-out stops a long prepared UPDATE, which leaves nothing.
  std::string rows = "INSERT INTO t (_key, n) VALUES ";
  for (int i = 0; i < 20000; ++i) rows += (i ? ",('k" : "('k") + std::to_string(i) + "', 1)";
  ASSERT_EQ(dravino_execute(db.get(), rows.c_str(), nullptr), 20000) << last_error();
  dravino_stmt* update = dravino_prepare(db.get(), "UPDATE t SET n = $1 WHERE n = 1");
  ASSERT_NE(update, nullptr);
  ASSERT_EQ(dravino_statement_timeout_ms(db.get(), 1), 0);
  EXPECT_EQ(dravino_stmt_execute(update, "2"), -1);
  EXPECT_NE(last_error().find("Deadline"), std::string::npos) << last_error();
  // The time-out bounds the reads too; lifted, the count sees nothing written.
  ASSERT_EQ(dravino_statement_timeout_ms(db.get(), 0), 0);
  const auto twos = [&] { return take(dravino_query(db.get(), "SELECT count(*) AS c FROM t WHERE n = 2", nullptr)); };
  EXPECT_EQ(twos().value_or(last_error()), R"([{"c":0}])");
  EXPECT_EQ(dravino_stmt_execute(update, "2"), 20001) << last_error();
  EXPECT_EQ(twos().value_or(last_error()), R"([{"c":20001}])");
  dravino_stmt_free(update);
}

// Each single-mode execute call commits its statement, so a ROLLBACK after
// it has nothing to undo: it is refused rather than answered 0, and says
// where an undo is to be had. BEGIN and COMMIT still answer 0, as the
// statements around them commit either way.
TEST(StatementCallsSingle, ARollbackThatCanUndoNothingIsRefused) {
  TempDir dir;
  Handle db(dravino_open((dir / "db").c_str()));
  ASSERT_TRUE(db) << last_error();
  ASSERT_EQ(dravino_execute(db.get(), "CREATE TABLE t (n INT)", nullptr), 0) << last_error();
  ASSERT_EQ(dravino_execute(db.get(), "BEGIN", nullptr), 0) << last_error();
  ASSERT_EQ(dravino_execute(db.get(), "INSERT INTO t (_key, n) VALUES ('a', 1)", nullptr), 1) << last_error();
  const std::string reason =
      " commits each statement as it returns, so a ROLLBACK sent through it has nothing to undo: use "
      "dravino_tx_begin, then dravino_tx_rollback, to undo statements together";
  for (const char* sql : {"ROLLBACK", "abort", "/* undo */ ROLLBACK WORK"}) {
    EXPECT_EQ(dravino_execute(db.get(), sql, nullptr), -1) << sql;
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED) << sql;
    EXPECT_EQ(last_error(), "ROLLBACK: dravino_execute" + reason) << sql;
  }
  dravino_stmt* rollback = dravino_prepare(db.get(), "ROLLBACK");
  ASSERT_NE(rollback, nullptr) << last_error();
  EXPECT_EQ(dravino_stmt_execute(rollback, nullptr), -1);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED);
  EXPECT_EQ(last_error(), "ROLLBACK: dravino_stmt_execute" + reason);
  dravino_stmt_free(rollback);
  EXPECT_EQ(dravino_execute(db.get(), "COMMIT", nullptr), 0) << last_error();
  EXPECT_EQ(dravino_exists(db.get(), "t", "a"), 1);
}

}  // namespace
}  // namespace dravino::testing

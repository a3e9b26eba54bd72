// The SQL front door and the statement checks on a real handle: the
// parameter conversion, the refusals of each statement class, a SELECT
// gathered over several pages, and the reading road's refusal to write.
#include <fmt/format.h>
#include <gtest/gtest.h>


#include "capi/api/sql_database.h"
#include "capi/api/statement_checks.h"
#include "capi/api/statements.h"
#include "capi/api/writer_guard.h"
#include "lang/explain/prepare_sql.h"
#include "support/temp_dir.h"

namespace dravino::capi::api {
namespace {

using lang::value::ParamValue;

// Each test gets its own fixture object, so its own directory and an empty database; this is why
// several tests can create a table t without clashing. Statements go in through execute, which
// fails the test on an error, while query_error turns a refusal into its message for comparison.
class FrontDoor : public ::testing::Test {
 protected:
  FrontDoor() : db(must_open()) {}
  // Runs inside the constructor's initialiser list and returns a value, where ASSERT macros cannot
  // be used, since they return void. A failed open therefore throws, and no test body runs on a
  // null handle.
  std::unique_ptr<Db> must_open() {
    auto opened = Db::open((dir / "db").string(), {});
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }
  // A failed ASSERT here returns from this helper only: the failure is recorded, but the calling
  // test goes on with its next line.
  void execute(std::string_view sql) {
    auto r = execute_sql(*db, sql, {});
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
  }
  // Answers the fixed word "rows" on success, so a statement that was wrongly accepted shows up as
  // a plain text mismatch.
  std::string query_error(std::string_view sql) {
    auto r = query_sql(*db, sql, {});
    return r ? "rows" : r.error().message();
  }
  // Must stay declared before db: members are built in this order and destroyed in reverse, so the
  // directory exists before the open and the database is closed before its directory goes away.
  testing::TempDir dir;
  std::unique_ptr<Db> db;
};

TEST(FrontDoorParams, JsonParametersBecomeTypedValues) {
  // The arrays show the rule: [1,2,3] holds only numbers and becomes a float vector, while the
  // empty array and the mixed [1,"x"] stay JSON. 18446744073709551615 is 2^64 - 1, past the
  // largest int64_t, so it is expected as a double, which rounds to 2^64.
  const auto params = json::JsonValue::parse(R"([1, 2.5, "s", null, true, [1,2,3], [], 18446744073709551615, {"a":1}, [1,"x"]])");
  const std::vector<json::JsonValue> list(params.begin(), params.end());
  const std::vector<ParamValue> expected{
      ParamValue(int64_t{1}),          ParamValue(2.5),
      ParamValue(std::string("s")),    ParamValue(ParamValue::Null{}),
      ParamValue(true),                ParamValue(std::vector<float>{1, 2, 3}),
      ParamValue(json::JsonValue::array()), ParamValue(18446744073709551615.0),
      ParamValue(list[8]),             ParamValue(list[9]),
  };
  EXPECT_EQ(params_to_values(list), expected);
}

TEST(FrontDoorChecks, EachAnswerClassIsAcceptedOrRefusedByName) {
  // The leading space, the tab and the run of spaces are deliberate: the refusals must quote the
  // first three words joined by single spaces, as `INSERT INTO t`. The text is the same for all
  // cases, so only the kind of the answer decides between acceptance and refusal.
  const std::string_view text = " INSERT\tINTO   t (a) VALUES (1)";
  struct Case {
    SqlAnswer answer;
    std::string query, execute;  // "ok" or the refusal
  };
  const Case cases[] = {
      {SqlAnswer{SqlAnswer::Rows{}}, "ok",
       "dravino_tx_execute on `INSERT INTO t` refused: the statement returns rows: use dravino_query or "
       "dravino_query_open"},
      {SqlAnswer{SqlAnswer::RowsAffected{3}},
       "dravino_stmt_query on `INSERT INTO t` refused: the statement writes rows rather than returning them: use "
       "dravino_execute",
       "ok"},
      {SqlAnswer{SqlAnswer::Text{"plan"}},
       "dravino_stmt_query on `INSERT INTO t` refused: an EXPLAIN returns a plan and not rows: use dravino_explain",
       "dravino_tx_execute on `INSERT INTO t` refused: an EXPLAIN returns a plan: use dravino_explain"},
      {SqlAnswer{SqlAnswer::Notice{"n1"}},
       "dravino_stmt_query on `INSERT INTO t` refused: the statement returns no rows: n1", "ok"},
  };
  for (const Case& c : cases) {
    auto q = check_query_statement(c.answer, text, "dravino_stmt_query");
    EXPECT_EQ(q ? "ok" : q.error().message(), c.query);
    if (!q) {
      EXPECT_EQ(q.error().code(), 1);
    }
    auto e = check_execute_statement(c.answer, text, "dravino_tx_execute");
    EXPECT_EQ(e ? "ok" : e.error().message(), c.execute);
  }
  // A notice carries no row count, so the accepted statement reports 0 rows affected.
  EXPECT_EQ(check_execute_statement(SqlAnswer{SqlAnswer::Notice{"n"}}, text, "dravino_execute"), 0u);
  EXPECT_EQ(first_three_words("COMMIT"), "COMMIT");
  // U+3000 and U+00A0 are separators too, though neither is ASCII white space; the fourth word, t,
  // is dropped. A text of fewer than three words, as above, comes back whole.
  EXPECT_EQ(first_three_words("\u3000SELECT\u00a0a FROM t"), "SELECT a FROM");
}

TEST_F(FrontDoor, ARowSelectAnswersEveryPage) {
  execute("CREATE TABLE t (n INT) WITH (index: [n])");
  execute("CREATE TABLE e (n INT) WITH (index: [n])");
  std::string insert = "INSERT INTO t (_key, n) VALUES ";
  // Builds one INSERT of 8193 rows, k0 to k8192, with n equal to the number in the key; the
  // separator is left out before the first row only.
  for (int i = 0; i < 8193; ++i) insert += (i ? ", " : "") + fmt::format("('k{}', {})", i, i);
  execute(insert);
  auto all = query_sql(*db, "SELECT n FROM t WHERE n >= $1", std::vector<ParamValue>{ParamValue(int64_t{0})});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->columns, std::vector<std::string>{"n"});
  ASSERT_EQ(all->rows.size(), 8193u);
  // The query has no ORDER BY, so this also pins the order: the last row gathered holds the
  // largest n.
  EXPECT_EQ(all->rows.back().at(0).sql_text(), "8192");

  // With no row to take names from, the column list must still be filled.
  auto none = query_sql(*db, "SELECT n FROM e WHERE n >= 0", {});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->columns, std::vector<std::string>{"n"});
  EXPECT_TRUE(none->rows.empty());
}

// A leading EXPLAIN runs the statement and answers the text of its run, on
// both roads, with the re-bind line of its preparation.
TEST_F(FrontDoor, ALeadingExplainAnswersTheTextOfTheRun) {
  execute("CREATE TABLE t (n INT) WITH (index: [n])");
  execute("INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2), ('c', 3)");
  // Both statements yield two rows, so one expectation serves them: n is 2 and 3, and grouping by
  // n gives one group for each.
  for (const char* text : {"EXPLAIN SELECT n FROM t WHERE n >= 2", "EXPLAIN SELECT n, count(*) FROM t WHERE n >= 2 GROUP BY n"}) {
    auto path = db->read();
    ASSERT_TRUE(path);
    auto answered = SqlDatabase::sql(path->database, text, {}, {});
    ASSERT_TRUE(answered) << answered.error().display();
    const auto* explained = std::get_if<SqlAnswer::Text>(&answered->value);
    ASSERT_NE(explained, nullptr) << text;
    EXPECT_NE(explained->text.find("rows: 2 in 1 page(s)"), std::string::npos) << explained->text;
    EXPECT_TRUE(explained->text.ends_with(
        "rebind: yes -- every $n is a typed slot, so new parameters are written into this same plan\n"))
        << explained->text;

    auto prepared = lang::explain::prepare_sql(path->database, text, {}, {}, nullptr);
    ASSERT_TRUE(prepared);
    auto again = SqlDatabase::run_read(path->database, *prepared, {});
    ASSERT_TRUE(again) << again.error().display();
    // The pool line counts the whole process's accesses, which differ.
    const auto without_pool_line = [](std::string text) {
      const size_t at = text.find("pool accesses (process total): ");
      // The count takes in the newline: a line starting at 10 whose newline is at 45 loses 45 + 1
      // - 10 = 36 characters. If no newline follows, npos + 1 wraps to 0 and the count becomes
      // huge, so erase removes everything to the end.
      return at == std::string::npos ? text : text.erase(at, text.find('\n', at) + 1 - at);
    };
    EXPECT_EQ(without_pool_line(std::get<SqlAnswer::Text>(again->value).text), without_pool_line(explained->text));
  }
}

// Every kind of read meets its statement's bounds while it runs, on the
// reading road and on the cursor's: a deadline already past stops it at its
// first check, over Deadline, and an interrupt that answers yes stops it
// Cancelled; both are over a limit, not malformed.
TEST_F(FrontDoor, EveryReadStopsAtItsDeadlineAndAtItsInterrupt) {
  // The order matters: e references t, the graph names both tables, and the edge row needs the
  // keys a and b.
  for (const char* sql : {
           "CREATE TABLE t (n INT) WITH (index: [n])",
           "INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2)",
           "CREATE TABLE e (src TEXT REFERENCES t, dst TEXT REFERENCES t, PRIMARY KEY (src, dst))",
           "CREATE PROPERTY GRAPH g VERTEX TABLES (t) EDGE TABLES (e SOURCE KEY (src) REFERENCES t "
           "DESTINATION KEY (dst) REFERENCES t)",
           "INSERT INTO e (src, dst) VALUES ('a', 'b')",
       }) {
    execute(sql);
  }
  StatementLimits late;
  late.budget.deadline = engine::run::MonotonicClock::now() - std::chrono::seconds(1);
  StatementLimits cancelled;
  cancelled.interrupted = [] { return true; };
  const struct {
    const char* sql;
    bool pages;  // a row SELECT the cursor's road runs as well
  } reads[] = {
      {"SELECT n FROM t WHERE n >= 0", true},
      {"SELECT n, count(*) FROM t WHERE n >= 0 GROUP BY n", false},
      {"EXPLAIN SELECT n FROM t WHERE n >= 0", false},
      {"EXPLAIN SELECT n, count(*) FROM t WHERE n >= 0 GROUP BY n", false},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (a IS t) RETURN a.n AS n)", true},
      {"EXPLAIN SELECT * FROM GRAPH_TABLE (g MATCH (a IS t) RETURN a.n AS n)", false},
      {"SELECT dst FROM e WHERE src = 'a'", true},
  };
  for (const auto& read : reads) {
    auto path = db->read();
    ASSERT_TRUE(path);
    auto prepared = lang::explain::prepare_sql(path->database, read.sql, {}, {}, nullptr);
    ASSERT_TRUE(prepared) << read.sql << ": " << prepared.error().display();
    // Run without bounds first, so that the failures below can only come from the bounds and not
    // from the statement itself.
    ASSERT_TRUE(SqlDatabase::run_read(path->database, *prepared, {})) << read.sql;
    // The limits are held by reference, so late and cancelled must outlive this array. The
    // deadline text is compared only up to the attempted figure, which depends on timing.
    const struct {
      const StatementLimits& limits;
      std::string_view error;
    } bounds[] = {{late, "engine: BudgetExceeded { resource: Deadline, limit: 0, "}, {cancelled, "engine: Cancelled"}};
    for (const auto& bound : bounds) {
      auto stopped = SqlDatabase::run_read(path->database, *prepared, bound.limits);
      ASSERT_FALSE(stopped) << read.sql;
      EXPECT_TRUE(stopped.error().display().starts_with(bound.error)) << read.sql << ": " << stopped.error().display();
      EXPECT_EQ(FfiError::lang(stopped.error()).code(), 6) << read.sql;
      if (!read.pages) continue;
      HeldRows rows;
      auto paged = SqlDatabase::run_paged(path->database, *prepared, 100, bound.limits, rows);
      ASSERT_FALSE(paged) << read.sql;
      EXPECT_TRUE(paged.error().display().starts_with(bound.error)) << read.sql << ": " << paged.error().display();
    }
  }
}

// Catalog rows are built while the statement compiles, so a repeated text
// is compiled again and counts the rows of now, not of its first run.
TEST_F(FrontDoor, CatalogRowsAreBuiltAtEachRun) {
  execute("CREATE TABLE t (n INT) WITH (index: [n])");
  const std::string_view counts = "SELECT name, rows FROM db_tables WHERE name = 't'";
  // Two passes, with puts 0 and then 10: the first counts the empty table, the second inserts ten
  // rows and sends the identical text again.
  for (int puts = 0; puts <= 10; puts += 10) {
    if (puts) execute("INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4), ('e', 5), ('f', 6), "
                      "('g', 7), ('h', 8), ('i', 9), ('j', 10)");
    auto rows = query_sql(*db, counts, {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0].at(1).sql_text(), std::to_string(puts));
  }
  auto version = query_sql(*db, "SELECT version()", {});
  ASSERT_TRUE(version) << version.error().message();
  // The quotes belong to the expected value, as sql_text writes a text as a SQL literal.
  EXPECT_EQ(version->rows.at(0).at(0).sql_text(), "'PostgreSQL 16.0 (dravino 0.18.0)'");
}

TEST_F(FrontDoor, TheReadingRoadNeverWrites) {
  execute("CREATE TABLE t (n INT) WITH (index: [n])");
  const std::string_view insert = "INSERT INTO t (_key, n) VALUES ('a', 1)";
  {
    auto path = db->read();
    ASSERT_TRUE(path);
    auto prepared = lang::explain::prepare_sql(path->database, insert, {}, {}, nullptr);
    ASSERT_TRUE(prepared);
    // Preparing the INSERT succeeds; it is the run on the read path that refuses it.
    auto refused = SqlDatabase::run_read(path->database, *prepared, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "unsupported: a writing statement runs through `dravino_execute`, which takes the mutable borrow one "
              "writer needs");
  }
  // The query road runs it through the front door, refuses and rolls back.
  EXPECT_EQ(query_error(insert),
            "dravino_query on `INSERT INTO t` refused: the statement writes rows rather than returning them: use "
            "dravino_execute");
  // Proves that neither refusal above left the row behind.
  auto rows = query_sql(*db, "SELECT n FROM t WHERE n >= 0", {});
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->rows.empty());
  // Bytes count from 0: the first statement fills 0 to 14, the semicolon is 15, the space 16, and
  // the second SELECT starts at 17.
  EXPECT_EQ(query_error("SELECT n FROM t; SELECT n FROM t"),
            "syntax error at byte 17: one statement per call; the text continues after the first");
  EXPECT_EQ(execute_sql(*db, "SELECT n FROM t WHERE n >= 0", {}).error().message(),
            "dravino_execute on `SELECT n FROM` refused: the statement returns rows: use dravino_query or "
            "dravino_query_open");
}

}  // namespace
}  // namespace dravino::capi::api

// Every statement bounded, through the public header on a single-mode and
// on a service-mode handle alike: reads that ran for hours stop at the
// time-out or at a cancel from another thread, an answer stops at the
// memory ceiling, work that took seconds before its refusal is refused at
// once, and a write neither clamps a sum nor stores a key no call can name.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

using namespace std::chrono_literals;

class BoundedStatements : public ::testing::TestWithParam<OpenMode> {
 protected:
  void SetUp() override {
    db_.reset(GetParam().open((dir_ / "db").c_str()));
    ASSERT_TRUE(db_) << last_error();
    // 21 nodes and 37 edges: a ring, and a chord from each of the first 16
    // nodes to the node after next.
    ASSERT_EQ(dravino_execute(db(), "CREATE TABLE v (n INT) WITH (index: [n])", nullptr), 0) << last_error();
    // A complete directed graph of 6 nodes under its own label and type.
    ASSERT_EQ(dravino_execute(db(), "CREATE TABLE w (n INT)", nullptr), 0) << last_error();
    dravino_tx* tx = dravino_tx_begin(db());
    ASSERT_NE(tx, nullptr) << last_error();
    for (int i = 0; i < 21; ++i) put(tx, "v", i);
    for (int i = 0; i < 21; ++i) link(tx, "v", i, (i + 1) % 21, "e");
    for (int i = 0; i < 16; ++i) link(tx, "v", i, i + 2, "e");
    for (int i = 0; i < 6; ++i) put(tx, "w", i);
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        if (i != j) link(tx, "w", i, j, "f");
      }
    }
    ASSERT_EQ(dravino_tx_commit(tx), 0) << last_error();
  }
  dravino_db* db() { return db_.get(); }
  static void put(dravino_tx* tx, const char* table, int i) {
    const std::string key = std::to_string(i);
    ASSERT_EQ(dravino_tx_put(tx, table, key.c_str(), ("{\"n\":" + key + "}").c_str()), 0) << last_error();
  }
  static void link(dravino_tx* tx, const char* table, int from, int to, const char* type) {
    ASSERT_EQ(dravino_tx_link(tx, table, std::to_string(from).c_str(), type, table, std::to_string(to).c_str()), 0)
        << last_error();
  }
  // The answer, or "ERROR {code} {message}".
  std::string query(const std::string& sql, const char* params = nullptr) {
    auto answer = take(dravino_query(db(), sql.c_str(), params));
    return answer ? *answer : failure();
  }
  static std::string failure() {
    const std::string message = last_error();
    return "ERROR " + std::to_string(dravino_last_error_code()) + " " + message;
  }

  TempDir dir_;
  Handle db_;
};

// The statements that ran for hours, or grew without end, before they had
// a bound, each through every call that runs a read.
const char* const kEndless[] = {
    "SELECT * FROM GRAPH_TABLE (base MATCH p = TRAIL ()-[e]-+(b) RETURN count(*) AS c)",
    "SELECT * FROM GRAPH_TABLE (base MATCH (a), (b), (c), (d), (e) RETURN count(*) AS c)",
    "SELECT * FROM GRAPH_TABLE (base MATCH (a), (b), (c), (d), (e), (f), (g), (h), (i) RETURN count(*) AS c)",
    "SELECT * FROM GRAPH_TABLE (base MATCH TRAIL (a IS w)-[x IS f]->+(b) RETURN count(*) AS c)",
};

// Each call's failure as "ERROR {code} {message}", or what it answered.
std::string run_read(dravino_db* db, const std::string& call, const char* sql) {
  if (call == "query") {
    auto answer = take(dravino_query(db, sql, nullptr));
    if (answer) return *answer;
  } else if (call == "explain") {
    auto answer = take(dravino_explain(db, sql, nullptr));
    if (answer) return *answer;
  } else if (call == "cursor") {
    dravino_cursor* cursor = dravino_query_open(db, sql, nullptr, 0);
    if (cursor) {
      dravino_query_close(cursor);
      return "opened";
    }
  } else if (call == "prepared") {
    dravino_stmt* stmt = dravino_prepare(db, sql);
    auto answer = stmt ? take(dravino_stmt_query(stmt, nullptr)) : std::nullopt;
    const std::string stopped =
        answer ? *answer : "ERROR " + std::to_string(dravino_last_error_code()) + " " + last_error();
    dravino_stmt_free(stmt);
    return stopped;
  } else if (dravino_execute(db, sql, nullptr) >= 0) {
    return "executed";
  }
  return "ERROR " + std::to_string(dravino_last_error_code()) + " " + last_error();
}

constexpr const char* kCalls[] = {"query", "explain", "cursor", "prepared", "execute"};

TEST_P(BoundedStatements, EndlessReadsStopAtTheTimeOut) {
  ASSERT_EQ(dravino_statement_timeout_ms(db(), 20), 0);
  for (const char* sql : kEndless) {
    for (const char* call : kCalls) {
      const std::string stopped = run_read(db(), call, sql);
      EXPECT_TRUE(stopped.starts_with("ERROR 6 engine: BudgetExceeded { resource: Deadline, ")) << call << " " << sql
                                                                                                  << ": " << stopped;
    }
  }
  ASSERT_EQ(dravino_statement_timeout_ms(db(), 0), 0);
  EXPECT_EQ(query("SELECT * FROM GRAPH_TABLE (base MATCH (a IS v)-[x]->(b) RETURN count(*) AS c)"), R"([{"c":37}])");
}

TEST_P(BoundedStatements, ACancelFromAnotherThreadStopsARunningRead) {
  for (const char* call : kCalls) {
    std::thread canceller([this] {
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(dravino_cancel(db()), 0);
    });
    const std::string stopped = run_read(db(), call, kEndless[0]);
    canceller.join();
    // Cancelled while it ran, or, on a slow machine, as it started.
    EXPECT_TRUE(stopped == "ERROR 6 engine: Cancelled" || stopped == "ERROR 6 Cancelled") << call << ": " << stopped;
    // The flag stays set: a statement started now fails before any work.
    EXPECT_EQ(run_read(db(), call, "SELECT n FROM v WHERE n = 1"), "ERROR 6 Cancelled") << call;
    EXPECT_EQ(dravino_clear_interrupt(db()), 1);
    EXPECT_EQ(dravino_clear_interrupt(db()), 0);
  }
  EXPECT_EQ(query("SELECT n FROM v WHERE n = 1"), R"([{"n":1}])");
}

TEST_P(BoundedStatements, AnAnswerStopsAtTheMemoryCeiling) {
  const struct {
    const char* sql;
    uint64_t ceiling;
    bool pages;  // the cursor runs it too
  } cases[] = {
      {"SELECT _key, n FROM v WHERE n >= 0", 1024, true},
      {"SELECT n, count(*) AS c FROM v WHERE n >= 0 GROUP BY n", 1024, false},
      {"SELECT * FROM GRAPH_TABLE (base MATCH (a IS v) RETURN a.n AS n)", 1024, true},
      {"SELECT * FROM GRAPH_TABLE (base MATCH (a IS w), (b IS w), (c IS w) RETURN a.n AS a, b.n AS b, c.n AS c)", 4096,
       true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(dravino_statement_memory_bytes(db(), c.ceiling), 0);
    const std::string over = "ERROR 6 engine: BudgetExceeded { resource: OutputBytes, limit: " +
                             std::to_string(c.ceiling) + ", attempted: ";
    EXPECT_TRUE(query(c.sql).starts_with(over)) << c.sql << ": " << query(c.sql);
    if (c.pages) {
      EXPECT_TRUE(run_read(db(), "cursor", c.sql).starts_with(over)) << c.sql;
    }
    // 0 restores the default ceiling, which the answer fits.
    ASSERT_EQ(dravino_statement_memory_bytes(db(), 0), 0);
    EXPECT_TRUE(query(c.sql).starts_with("[{")) << c.sql << ": " << query(c.sql);
  }
}

// A bcrypt cost of 31 ran for days inside one hash; a NOT IN of a million
// values took seconds and gigabytes before the planner refused it (here a
// tenth of that, which the lexer alone reads).
TEST_P(BoundedStatements, WorkThatTookDaysOrSecondsIsRefusedAtOnce) {
  EXPECT_EQ(query("SELECT crypt('x', '$2a$31$abcdefghijklmnopqrstuu') AS h"),
            "ERROR 5 crypt: a bcrypt cost of 31 is refused: costs 4 to 14 are hashed, since a hash cannot be stopped "
            "once begun and each step of cost doubles its time (SQLSTATE 22023)");
  std::string not_in = "SELECT count(*) AS c FROM v WHERE n NOT IN (0";
  for (int i = 1; i < 100'000; ++i) not_in += ", " + std::to_string(i);
  EXPECT_EQ(query(not_in + ")"),
            "ERROR 5 syntax error at byte " + std::to_string(not_in.find(", 64,") + 2) +
                ": an IN list holds at most 64 values: each is one leaf of a boolean filter, which has at most 64");
}

TEST_P(BoundedStatements, ASumPastBigintFailsAndWritesNothing) {
  for (const char* update : {"UPDATE v SET n = n + 9223372036854775807 WHERE n >= 0",
                             "UPDATE v SET n = n - 9223372036854775807 - 2 WHERE n < 5"}) {
    EXPECT_EQ(dravino_execute(db(), update, nullptr), -1) << update;
    EXPECT_EQ(failure(), "ERROR 5 bigint out of range (SQLSTATE 22003)") << update;
  }
  EXPECT_EQ(query("SELECT count(*) AS c FROM v WHERE n = 20"), R"([{"c":1}])");
  EXPECT_EQ(query("SELECT count(*) AS c FROM v WHERE n >= 0 AND n <= 20"), R"([{"c":21}])");
}

TEST_P(BoundedStatements, AKeyHoldingANulByteIsRefusedWhereItIsWritten) {
  const std::string refusal =
      "InvalidInput(\"external key must not hold a NUL byte: the calls that take a key read it as a C string, which "
      "ends there\")";
  EXPECT_EQ(dravino_execute(db(), "INSERT INTO v (_key, n) VALUES ($1, 100)", R"(["a\u0000b"])"), -1);
  EXPECT_EQ(failure(), "ERROR 5 engine: " + refusal);
  EXPECT_EQ(dravino_put_many(db(), "v", R"([{"key":"a\u0000b","doc":{"n":100}}])"), -1);
  EXPECT_EQ(failure(), "ERROR 5 " + refusal);
  EXPECT_EQ(dravino_count_rows(db(), "v"), 21);
  EXPECT_EQ(query("SELECT count(*) AS c FROM v WHERE n = 100"), R"([{"c":0}])");
}

INSTANTIATE_TEST_SUITE_P(Modes, BoundedStatements, ::testing::ValuesIn(kOpenModes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravino::testing

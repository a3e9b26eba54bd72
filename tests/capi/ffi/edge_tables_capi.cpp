// Edge tables through the public header, on a single-mode and on a
// service-mode handle: the statement calls, the plan cache, a prepared
// SELECT that sees the edges written after it was prepared, the query
// cursor and EXPLAIN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

// Runs the same edge-table statements through every way the C interface offers to execute them,
// once per open mode. Setup builds two vertex tables, an edge table between them and a property
// graph, then writes two edges out of `a`. The single test is one long sequence in which each step
// relies on the edges left by those before it, so inserting or reordering writes changes the later
// expected answers.
class EdgeTablesCalls : public ::testing::TestWithParam<OpenMode> {
 protected:
  void SetUp() override {
    db_.reset(GetParam().open((dir_ / "db").c_str()));
    ASSERT_TRUE(db_) << last_error();
    // The order matters: the edge table references `a` and `b`, the graph names all three tables,
    // and the edges written below need their end rows.
    for (const char* sql : {
             "CREATE TABLE a (n INT)",
             "CREATE TABLE b (n INT)",
             "INSERT INTO a (_key, n) VALUES ('a', 1), ('c', 2)",
             "INSERT INTO b (_key, n) VALUES ('x', 1), ('y', 2), ('z', 3)",
             "CREATE TABLE e (src TEXT REFERENCES a, dst TEXT REFERENCES b, w REAL, PRIMARY KEY (src, dst))",
             "CREATE PROPERTY GRAPH g VERTEX TABLES (a, b) EDGE TABLES (e SOURCE KEY (src) REFERENCES a "
             "DESTINATION KEY (dst) REFERENCES b)",
         }) {
      // Accepts any result from 0 up, as table definitions and inserts share this loop.
      ASSERT_GE(dravino_execute(db(), sql, nullptr), 0) << sql << ": " << last_error();
    }
    ASSERT_EQ(dravino_execute(db(), "INSERT INTO e (src, dst, w) VALUES ('a', 'x', 1.5), ('a', 'y', NULL)", nullptr), 2)
        << last_error();
  }
  dravino_db* db() { return db_.get(); }
  std::string query(const char* sql, const char* params = nullptr) {
    // An error becomes part of the returned text, so one comparison serves both answers and
    // refusals.
    auto answer = take(dravino_query(db(), sql, params));
    return answer ? *answer : "ERROR " + last_error();
  }

  TempDir dir_;
  Handle db_;
};

TEST_P(EdgeTablesCalls, EveryRoadAnswersTheEdgesOfOneEnd) {
  const char* by_end = "SELECT dst, w FROM e WHERE src = $1 ORDER BY w DESC";
  // The null weight comes first under DESC.
  EXPECT_EQ(query(by_end, R"(["a"])"), R"([{"dst":"y","w":null},{"dst":"x","w":1.5}])");
  EXPECT_EQ(query(by_end, R"(["c"])"), "[]");  // from the plan cache, with the new key
  // A number is refused as a key, not converted to the text "1".
  EXPECT_EQ(query(by_end, "[1]"), "ERROR parameter: `src` names a row by its TEXT key, not 1");

  dravino_stmt* prepared = dravino_prepare(db(), "SELECT dst FROM e WHERE src = $1");
  ASSERT_NE(prepared, nullptr) << last_error();
  EXPECT_EQ(take(dravino_stmt_query(prepared, R"(["a"])")).value_or(last_error()), R"([{"dst":"x"},{"dst":"y"}])");
  // Adds a to z and c to x, so four edges now exist: a has x, y and z, and c has x.
  ASSERT_EQ(dravino_execute(db(), "INSERT INTO e (src, dst) VALUES ('a', 'z'), ('c', 'x')", nullptr), 2)
      << last_error();
  EXPECT_EQ(take(dravino_stmt_query(prepared, R"(["a"])")).value_or(last_error()),
            R"([{"dst":"x"},{"dst":"y"},{"dst":"z"}])");
  EXPECT_EQ(take(dravino_stmt_query(prepared, R"(["c"])")).value_or(last_error()), R"([{"dst":"x"}])");
  dravino_stmt_free(prepared);

  // The last argument is 1, so the two edges ending at `x` arrive as two batches of one row each.
  dravino_cursor* cursor = dravino_query_open(db(), "SELECT src FROM e WHERE dst = 'x'", nullptr, 1);
  ASSERT_NE(cursor, nullptr) << last_error();
  std::vector<std::string> batches;
  while (auto batch = take(dravino_query_next(cursor))) batches.push_back(*batch);
  // The loop stops on a missing batch, which a failure would also give; the code shows that the
  // cursor simply ran out.
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK) << last_error();
  EXPECT_EQ(batches, (std::vector<std::string>{R"([{"src":"a"}])", R"([{"src":"c"}])"}));
  dravino_query_close(cursor);

  // No row has the key `nobody`, yet the plan is still given.
  EXPECT_EQ(take(dravino_explain(db(), "SELECT * FROM e WHERE src = 'nobody'", nullptr)).value_or(last_error()),
            "statement: SELECT from edge table e\ndriver: edges of one end (docs/core/EDGE_TABLES.md §5.1), read when "
            "the statement runs\nfilter: {\"src\":\"nobody\"}\ncolumns: src, dst, w\n");

  // Edge a to z was inserted without `w`, so this replaces a null.
  EXPECT_EQ(dravino_execute(db(), "UPDATE e SET w = 7 WHERE src = 'a' AND dst = 'z'", nullptr), 1) << last_error();
  // Two edges end at `x`, from a and from c; a to y and a to z remain.
  EXPECT_EQ(dravino_execute(db(), "DELETE FROM e WHERE dst = 'x'", nullptr), 2) << last_error();
  EXPECT_EQ(query("SELECT * FROM e WHERE src = 'a'"), R"([{"dst":"y","src":"a","w":null},{"dst":"z","src":"a","w":7}])");

  // a to y survived the delete, so the same pair of ends is a duplicate.
  EXPECT_EQ(dravino_execute(db(), "INSERT INTO e (src, dst) VALUES ('a', 'y')", nullptr), -1);
  EXPECT_EQ(last_error(),
            "duplicate key value violates the primary key of `e`: Key (src, dst)=(a, y) already exists (SQLSTATE 23505)");
  EXPECT_EQ(query("SELECT * FROM e"),
            "ERROR engine: InvalidInput(\"a WHERE on `e` must name `src` or `dst`: without an end the read is every "
            "edge of the type, and there is no index over edge properties (docs/core/EDGE_TABLES.md §4.5)\")");
}

// The mode's name becomes the suffix of the test name, so a failure shows which mode it came from.
INSTANTIATE_TEST_SUITE_P(Modes, EdgeTablesCalls, ::testing::ValuesIn(kOpenModes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravino::testing

// EXPLAIN of a predicated UPDATE or DELETE through the front door: the
// answer is a text whose driver section names the driver the write pass
// would plan, and nothing is written.
#include <gtest/gtest.h>

#include "capi/api/sql_database.h"
#include "core/engine/database/database.h"
#include "lang/explain/prepare_sql.h"
#include "support/catalog_fixture.h"
#include "support/select_road.h"

namespace dravino::capi::api {
namespace {

// Each test starts with three rows priced 30, 10 and 20 and a single declared index, price_idx.
// The table is created with index: none, so no other index is requested that could compete as the
// driver.
class ExplainWriteFrontDoor : public ::testing::Test {
 protected:
  ExplainWriteFrontDoor() {
    for (const char* sql : {
             "CREATE TABLE t (name TEXT, price INT) WITH (index: none)",
             "CREATE INDEX price_idx ON t (price)",
             "INSERT INTO t (_key, name, price) VALUES ('a', 'apple', 30), ('b', 'banana', 10), ('c', 'cherry', 20)",
         }) {
      // Setup failures are reported with the statement and its outcome, but EXPECT_TRUE does not
      // stop the constructor, so a test body still runs after one.
      const std::string outcome = testing::run_write_sql(fixture.db(), sql);
      EXPECT_TRUE(outcome.starts_with("rows") || outcome.starts_with("notice")) << sql << ": " << outcome;
    }
  }

  // The text the front door answers, or the error's display.
  std::string explain_write_answer(std::string_view sql) {
    // The statement goes through the same entry point as ordinary SQL. Errors and answers of
    // another kind are turned into strings too, so a mismatch shows up in the comparison of texts.
    auto answer = SqlDatabase::sql(fixture.db(), sql, {}, {});
    if (!answer) return "error: " + answer.error().display();
    const auto* text = std::get_if<SqlAnswer::Text>(&answer->value);
    return text ? text->text : "not a text";
  }

  // Reads every column in key order, so that two calls can be compared as plain strings to detect
  // a write.
  std::string rows() { return testing::select_text(fixture.db(), "SELECT _key, name, price FROM t ORDER BY _key"); }

  // Members are constructed before the constructor body runs, so the database is ready for the
  // setup statements.
  testing::CatalogFixture fixture;
};

// The predicate on price can be answered by price_idx, so the plan walks that index and the filter
// is certified by the walk itself.
TEST_F(ExplainWriteFrontDoor, DeleteIsDrivenByTheIndexItsPredicateNames) {
  const std::string before = rows();
  EXPECT_EQ(explain_write_answer("EXPLAIN DELETE FROM t WHERE price > 15"),
            "DELETE FROM t\n"
            "driver: Scalar(IndexId(1))\n"
            "  walks: scalar index price_idx (price), range lower (9 bytes, upper unbounded bytes\n"
            "filters:\n"
            "  [0] scalar range lower (9 bytes, upper unbounded bytes -> index posting: the driving walk certifies it\n"
            "  mode:  RESTRICT (the default) -- a row with edges in any context refuses the statement and names the "
            "contexts (GRAPH_CONTRACT 6.1)\n"
            "rows written: one per candidate, bounded by the caller's `QueryBudget::rows_written`; over it the "
            "statement is REFUSED with the count it reached, never truncated\n"
            "commits: nothing -- the pass writes into the caller's transaction, which COMMIT or ROLLBACK decides\n"
            "note:  this plan was PREPARED, not run: an EXPLAIN that executed a destructive statement would be the "
            "statement\n");
  // A delete that really ran would remove a and c, whose prices 30 and 20 exceed 15, and leave
  // only b.
  EXPECT_EQ(rows(), before);
}

// This has the same predicate as the delete, but the statement also assigns price, the column
// price_idx covers. The expected driver is the primary tree, and the range becomes a membership
// set instead of the walk.
TEST_F(ExplainWriteFrontDoor, UpdateWalksTheEntitiesAndWritesNothing) {
  const std::string before = rows();
  EXPECT_EQ(explain_write_answer("EXPLAIN UPDATE t SET name = upper(name), price = 7 WHERE price > 15"),
            "UPDATE t\n"
            "driver: Entities\n"
            "  walks: primary tree, every row of the collection\n"
            "  note:  this driver is a SCAN by definition (QL_CONTRACT §6): its work is proportional to the "
            "collection, not to the candidates a predicate admits\n"
            "filters:\n"
            "  [0] scalar range lower (9 bytes, upper unbounded bytes -> membership set, not walked yet (no page has "
            "run)\n"
            "set:\n"
            "  name = <row function over the same row> (QL_CONTRACT §4.1/§4.2; one evaluation per row WRITTEN)\n"
            "  price = 7 (constant, checked at compile)\n"
            "rows written: one per candidate, bounded by the caller's `QueryBudget::rows_written`; over it the "
            "statement is REFUSED with the count it reached, never truncated\n"
            "commits: nothing -- the pass writes into the caller's transaction, which COMMIT or ROLLBACK decides\n"
            "note:  this plan was PREPARED, not run: an EXPLAIN that executed a destructive statement would be the "
            "statement\n");
  // If the update had run, a and c would now show upper-case names and price 7.
  EXPECT_EQ(rows(), before);
}

}  // namespace
}  // namespace dravino::capi::api

// prepare_sql over a real database: what a caller keeps from one text, and
// that parse and compile failures come back unchanged.
#include <gtest/gtest.h>

#include "lang/compile/compile_statement.h"
#include "lang/explain/prepare_sql.h"
#include "support/catalog_fixture.h"
#include "support/select_road.h"

namespace dravino::lang::explain {
namespace {

// gtest builds a fresh fixture for each test, so every test starts with its own table and
// timestamp index. The constructor uses EXPECT because ASSERT cannot return from a constructor; a
// failed statement is reported, but the test body still runs.
class PrepareSql : public ::testing::Test {
 protected:
  PrepareSql() {
    for (const char* sql : {"CREATE TABLE t (n INT, ts TIMESTAMPTZ) WITH (index: none)",
                            "CREATE INDEX ts_idx ON t (ts)"}) {
      const std::string outcome = testing::run_write_sql(fixture.db(), sql);
      // run_write_sql answers in text, so success is recognised by a leading "notice" or "rows",
      // and any other outcome is printed beside its statement.
      EXPECT_TRUE(outcome.starts_with("notice") || outcome.starts_with("rows")) << sql << ": " << outcome;
    }
  }
  LangResult<PreparedSql> prepare(std::string_view text) {
    return prepare_sql(fixture.db(), text, {}, engine::run::QueryBudget{}, nullptr);
  }
  testing::CatalogFixture fixture;
};

TEST_F(PrepareSql, KeepsTheParsedStatementAndTheReasonsItCannotBeReBound) {
  const std::vector<value::ParamValue> params{value::ParamValue(int64_t{5})};
  // `$1` is a parameter and nothing in the text reads the clock, so no reason against a rebind is
  // recorded.
  auto plain = prepare_sql(fixture.db(), "SELECT n FROM t WHERE ts > $1", params, engine::run::QueryBudget{}, nullptr);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->compiled.kind, compile::CompiledKind::Select);
  EXPECT_TRUE(plain->rebind_blockers.empty());

  auto clocked = prepare("SELECT n FROM t WHERE ts > now() - INTERVAL '1 day'");
  ASSERT_TRUE(clocked) << clocked.error().display();
  EXPECT_EQ(clocked->rebind_blockers,
            std::vector<std::string>{"now()/current_date is folded at prepare, and a rebind takes a NEW clock"});
  // The kept statement compiles again without the text.
  std::vector<std::string> notices;
  EXPECT_TRUE(compile::compile_statement(*clocked->statement, fixture.db(), {}, notices, {}, nullptr));
}

TEST_F(PrepareSql, ParseAndCompileFailuresComeBackUnchanged) {
  for (const char* text : {"SELECT 1; SELECT 2", "SELECT n FROM nosuch", "SELEC n FROM t"}) {
    auto prepared = prepare(text);
    ASSERT_FALSE(prepared) << text;
    // The expected text comes from giving the same SQL to select_text, so the two roads must agree
    // whatever the wording of the error is.
    EXPECT_EQ(prepared.error().display(), testing::select_text(fixture.db(), text)) << text;
  }
}

}  // namespace
}  // namespace dravino::lang::explain

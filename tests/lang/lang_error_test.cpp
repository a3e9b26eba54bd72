/*
 * Checks how language errors print and how errors from the engine and from queries turn into them.
 * A table pins the exact display text of errors built directly, and a second test passes
 * lower-level errors through the two conversions and looks at the resulting text or kind.
 */
#include "lang/lang_error.h"

#include <gtest/gtest.h>

namespace dravino::lang {
namespace {

using engine::store::Error;

TEST(LangError, DisplayForms) {
  struct Case {
    LangError error;
    const char* text;
  };
  // A SQLSTATE is appended to whatever the error already displays, so adding one to an error that
  // has its own shows both, the inner one first.
  const Case cases[] = {
      {LangError::refused("WITH", "why", Tier::Two), "refused: `WITH` is Tier 2 -- why"},
      {LangError::refused("RANK", "why", Tier::Three), "refused: `RANK` is Tier 3 -- why"},
      {LangError::syntax("expected x", 0), "syntax error at byte 0: expected x"},
      {LangError::unsupported(""), "unsupported: "},
      {LangError::parameter("$2 is not bound"), "parameter: $2 is not bound"},
      {LangError::sql("Length not in range", "39000"), "Length not in range (SQLSTATE 39000)"},
      {LangError::with_sqlstate(LangError::unsupported("bad"), "22011"), "unsupported: bad (SQLSTATE 22011)"},
      {LangError::with_sqlstate(LangError::sql("m", "22003"), "22011"), "m (SQLSTATE 22003) (SQLSTATE 22011)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// Constraint violations keep their message and SQLSTATE by becoming Sql errors. Read-only,
// cancelled and over-budget failures become Engine errors.
TEST(LangError, FromEngineKeepsConstraintsAsSql) {
  EXPECT_EQ(LangError::from_engine(Error::constraint("23505", "duplicate key")).display(),
            "duplicate key (SQLSTATE 23505)");
  EXPECT_EQ(LangError::from_engine(Error::read_only()).display(), "engine: ReadOnly");
  using engine::run::QueryError;
  EXPECT_EQ(LangError::from_query(QueryError::database(Error::constraint("23503", "fk"))).kind(),
            LangError::Kind::Sql);
  EXPECT_EQ(LangError::from_query(QueryError::cancelled()).display(), "engine: Cancelled");
  EXPECT_EQ(LangError::from_query(QueryError::budget_exceeded(engine::store::BudgetResource::Deadline, 0, 1)).kind(),
            LangError::Kind::Engine);
}

}  // namespace
}  // namespace dravino::lang

// The statements of postgres_forms.h through the C calls: each answers, or is
// refused by name (code 1 or 3); none is a syntax error. PostgreSQL 15
// parses every one of them (PostgresForms.ParseInPostgres).
#include <gtest/gtest.h>

#include "capi/ffi/postgres_forms.h"
#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

TEST(PostgresForms, EachIsAnsweredOrRefusedByName) {
  TempDir dir;
  Handle db = open_handle((dir / "db").string());
  ASSERT_TRUE(db) << last_error();
  for (const char* sql : postgres_forms::kOurTable) ASSERT_GE(dravino_execute(db.get(), sql, nullptr), 0) << last_error();
  for (const postgres_forms::Form& form : postgres_forms::kForms) {
    const postgres_forms::Outcome got = postgres_forms::run(db.get(), form);
    EXPECT_EQ(got.code, form.code) << form.sql << "\n  " << got.text;
    EXPECT_TRUE(got.text.starts_with(form.start)) << form.sql << "\n  " << got.text;
    EXPECT_FALSE(got.text.starts_with("syntax error")) << form.sql;
  }
}

}  // namespace
}  // namespace dravino::testing

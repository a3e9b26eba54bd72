// The bounds of a statement: the deadline its time-out gives, and the
// ceiling on the bytes of the rows its answer holds.
#include <gtest/gtest.h>

#include "capi/api/answer_rows.h"
#include "capi/api/statement_limits.h"

namespace dravino::capi::api {
namespace {

using lang::value::RowValue;

TEST(StatementLimits, TheDeadlineSaturates) {
  const auto now = engine::run::MonotonicClock::now();
  EXPECT_FALSE(statement_deadline(now, 0));
  EXPECT_FALSE(statement_deadline(now, UINT64_MAX));
  EXPECT_EQ(statement_deadline(now, 1000), now + std::chrono::milliseconds(1));
}

TEST(StatementLimits, ACancelStopsEveryStatementStartedUntilCleared) {
  StatementSettings settings;
  EXPECT_TRUE(statement_limits(settings).check_started());
  settings.interrupt = true;
  const StatementLimits started = statement_limits(settings);
  auto refused = started.check_started();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Cancelled");
  EXPECT_EQ(refused.error().code(), 6);
  settings.interrupt = false;
  EXPECT_TRUE(started.check_started()) << "a running statement reads the flag as it is now";
}

// A row holds its list, each value, and a text's or a JSON value's text
// beside them; the row that would pass the ceiling is refused, not held.
TEST(AnswerRows, TheRowPastTheCeilingIsRefused) {
  const AnswerRow row{RowValue::integer(7), RowValue::text("abcd"), RowValue::json(JsonValue::array({1, 2}))};
  const uint64_t bytes = sizeof(AnswerRow) + 3 * sizeof(RowValue) + 4 + 5;
  EXPECT_EQ(answer_row_bytes(row), bytes);

  AnswerRows exact(2 * bytes);
  EXPECT_TRUE(exact.add(row));
  EXPECT_TRUE(exact.add(row)) << "a sum equal to the ceiling is held";
  auto past = exact.add(row);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(),
            fmt::format("engine: BudgetExceeded {{ resource: OutputBytes, limit: {}, attempted: {} }}", 2 * bytes,
                        3 * bytes));
  EXPECT_TRUE(past.error().over_limit());
  EXPECT_EQ(std::move(exact).take().size(), 2u);

  AnswerRows all(2 * bytes);
  EXPECT_FALSE(all.add_all({row, row, row}));
}

}  // namespace
}  // namespace dravino::capi::api

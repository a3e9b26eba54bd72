// INTERVAL literals folded to microseconds, and the unit words of EXTRACT
// and date_trunc.
#include "lang/value/interval.h"

#include <gtest/gtest.h>

#include <string>

#include "lang/sql/select_outcome.h"
#include "lang/value/time_unit.h"

namespace dravino::lang::value {
namespace {

// Turns success and refusal into one string, so a table row can expect a decimal microsecond count
// or the exact display text of the error.
std::string folded(std::string_view literal) {
  auto r = interval_micros(literal);
  return r ? std::to_string(*r) : r.error().display();
}

TEST(Interval, TermsUnitsAndWhiteSpace) {
  struct Case {
    std::string_view literal;
    std::string_view expected;
  };
  // Shared by the rows that write `{U}`; the loop below splices it in before it compares.
  const std::string_view kNeedsUnit =
      "a magnitude needs a unit (microseconds, milliseconds, seconds, minutes, hours, days, weeks)";
  // Terms add up with their signs, and a unit may repeat: `1day-2h` is 24 - 2 = 22 hours, or 79200
  // s, or 79200000000 us. Refusals quote the trimmed literal in its own case, while the unit word
  // is reported in lower case. The lowest i64 is accepted because the sign belongs to the
  // magnitude; the same digits without it do not fit. The last three rows separate the overflow
  // points: reading the digits, scaling by the unit, and adding the terms.
  const Case cases[] = {
      {"90 minutes", "5400000000"},
      {" 1 day 2 h ", "93600000000"},
      {"-3 DAYS", "-259200000000"},
      {"1day-2h", "79200000000"},
      {"+1 w 1 ms 1 us", "604800001001"},
      {"2 Secs 3 sec", "5000000"},
      // Unicode white space (NO-BREAK SPACE, IDEOGRAPHIC SPACE, LINE SEPARATOR) trims and separates.
      {"\u00a01\u3000d\u2028", "86400000000"},
      {"-9223372036854775808 us", "-9223372036854775808"},
      {"   ", "unsupported: interval '': no magnitude written"},
      {"", "unsupported: interval '': no magnitude written"},
      {"1.5 hours", "unsupported: interval '1.5 hours': {U}"},
      {"5", "unsupported: interval '5': {U}"},
      {"+ 5 s", "unsupported: interval '+ 5 s': expected a whole number before the unit"},
      {"1 day, 2 hours", "unsupported: interval '1 day, 2 hours': expected a whole number before the unit"},
      {"1 month",
       "unsupported: interval '1 month': a month and a year are NOT fixed widths (28-31 days, 365-366 days), so there "
       "is no constant to fold at prepare. QL_CONTRACT §4.2 folds an interval to microseconds; "
       "date_trunc('month'|'year', t) is the calendar-aware spelling and is accepted"},
      {"3 m", "unsupported: interval '3 m': `m` is not a fixed-width unit"},
      {"1 HRS", "unsupported: interval '1 HRS': `hrs` is not a fixed-width unit"},
      {"9223372036854775808 us", "unsupported: interval '9223372036854775808 us': the magnitude does not fit i64"},
      {"9223372036854775807 ms", "unsupported: interval '9223372036854775807 ms': the magnitude overflows i64"},
      {"9223372036854775807 us 1 us", "unsupported: interval '9223372036854775807 us 1 us': the total overflows i64"},
  };
  for (const Case& c : cases) {
    std::string expected(c.expected);
    // Replaces the first `{U}`, which is enough while a row holds at most one.
    if (auto at = expected.find("{U}"); at != std::string::npos) expected.replace(at, 3, kNeedsUnit);
    EXPECT_EQ(folded(c.literal), expected) << c.literal;
  }
  // The long calendar message is spelled out once above, so these other spellings of month and
  // year are checked by a phrase from it.
  for (std::string_view refused : {"2 y", "1 years", "1 mon", "4 MONTHS"}) {
    EXPECT_TRUE(folded(refused).contains("NOT fixed widths")) << refused;
  }
}

TEST(Interval, AsARowOperand) {
  auto row = [](std::string_view expr) {
    return testing::items_of(expr);
  };
  EXPECT_EQ(row("interval '90 minutes'"), "[SelectItem { expr: Function(Interval(5400000000)), alias: None }]");
  // The `5` stands nine bytes into the expression, so offset 16 counts from the start of a longer
  // statement text, not from the argument given here.
  EXPECT_EQ(row("interval 5 AS x"), "syntax error at byte 16: interval takes a quoted magnitude, found `5`");
  // The first 33 characters reach just into the reason, which shows that the interval refusal
  // passes through the select parser with its prefix intact.
  EXPECT_EQ(row("interval '2 y'").substr(0, 33), "unsupported: interval '2 y': a mo");
}

TEST(TimeUnit, WordsAndNames) {
  struct Case {
    std::string_view word;
    std::optional<TimeUnit> unit;
  };
  // These words differ from the INTERVAL units: months and years are accepted because they need no
  // fixed width, while `week` is refused. Case is ignored, but white space is not trimmed, so
  // `days ` has no unit.
  const Case cases[] = {
      {"MONTHS", TimeUnit::Month}, {"mon", TimeUnit::Month},      {"Y", TimeUnit::Year},
      {"d", TimeUnit::Day},        {"hours", TimeUnit::Hour},     {"MIN", TimeUnit::Minute},
      {"sec", TimeUnit::Second},   {"dayofweek", TimeUnit::Dow},  {"Epoch", TimeUnit::Epoch},
      {"m", std::nullopt},         {"s", std::nullopt},           {"", std::nullopt},
      {"week", std::nullopt},      {"days ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeUnit::parse(c.word), c.unit) << c.word;
  EXPECT_EQ(TimeUnit(TimeUnit::Dow).name(), "dow");
  EXPECT_EQ(debug_text(TimeUnit(TimeUnit::Second)), "Second");
  // The two overflow errors are built directly here, to pin their wording apart from the folding
  // that raises them above.
  EXPECT_EQ(interval_total_overflow("1 us").display(), "unsupported: interval '1 us': the total overflows i64");
  EXPECT_EQ(interval_magnitude_overflow("1 w").display(), "unsupported: interval '1 w': the magnitude overflows i64");
}

}  // namespace
}  // namespace dravino::lang::value

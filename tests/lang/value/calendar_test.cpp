// The calendar of UTC microsecond instants: literals read, instants formatted,
// EXTRACT, date_trunc and to_char, with <chrono>'s proleptic Gregorian
// calendar as the oracle for the civil dates, and instants at the i64 limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "lang/value/calendar.h"

namespace dravino::lang::value {
namespace {

using namespace std::chrono;

// An instant is a signed 64-bit count of microseconds from 1970 in UTC, so these ends fall in the
// years -290308 and 294247.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The instant of a civil date and time by <chrono>.
int64_t oracle(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int64_t us = 0) {
  // `std::chrono::day` is spelled in full because the variable `day` is already in scope inside
  // its own initializer. The time fields are added without range checks, so callers pass a valid
  // date and time.
  const sys_days day = year_month_day{year{y}, month{m}, std::chrono::day{d}};
  return duration_cast<microseconds>(day.time_since_epoch()).count() + hh * kMicrosPerHour + mm * kMicrosPerMinute +
         ss * kMicrosPerSecond + us;
}

TEST(Calendar, CivilDaysAgreeWithChrono) {
  std::mt19937_64 rng(20240229);
  // <chrono>'s years run from -32767 to 32767.
  std::uniform_int_distribution<int64_t> days(-12'687'000, 11'248'000);
  for (int i = 0; i < 20'000; ++i) {
    // The first rounds are fixed: the epoch, the day before it, and -719,468, which is 0000-03-01,
    // right after the leap day of year 0. The rest are random but repeat, as the seed is constant.
    const int64_t n = i < 3 ? std::array<int64_t, 3>{0, -1, -719'468}[i] : days(rng);
    const year_month_day ymd{sys_days{std::chrono::days{n}}};
    const CivilDate want{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
    ASSERT_EQ(civil_from_days(n), want) << n;
    ASSERT_EQ(days_from_civil(want.year, want.month, want.day), n);
    // Both sides count weekdays from Sunday as 0. The widest product, about 12.7 million days in
    // microseconds, is near 1.1e18 and fits in 64 bits.
    ASSERT_EQ(extract_field(TimeUnit::Dow, n * kMicrosPerDay), weekday{sys_days{std::chrono::days{n}}}.c_encoding());
  }
}

TEST(Calendar, ParseAcceptsTheLiteralForms) {
  // An offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00, and at -05:30 it is 15:30.
  // Second 60 is accepted and carries, so 23:59:60 on 29 February is midnight on 1 March. Fraction
  // digits past the sixth are cut, not rounded: .999999999 gives 999,999 microseconds. Unicode
  // blanks around the text are trimmed.
  const struct {
    const char* text;
    int64_t want;
  } cases[] = {
      {"2024-02-29", oracle(2024, 2, 29)},
      {"2024-02-29 10:00", oracle(2024, 2, 29, 10)},
      {"2024-02-29T10:00:00Z", oracle(2024, 2, 29, 10)},
      {"2024-02-29t10:00:00.123+02:00", oracle(2024, 2, 29, 8, 0, 0, 123'000)},
      {"2024-02-29 10:00:00+0230", oracle(2024, 2, 29, 7, 30)},
      {"2024-02-29 10:00:00-05", oracle(2024, 2, 29, 15)},
      {"2024-02-29 10:00-05:30", oracle(2024, 2, 29, 15, 30)},
      {"2024-02-29Z", oracle(2024, 2, 29)},
      {"  2024-02-29  ", oracle(2024, 2, 29)},
      {"\u30002024-02-29\u00a0", oracle(2024, 2, 29)},
      {"2024-02-29 23:59:60", oracle(2024, 3, 1)},
      {"2024-02-29 00:00:00.1234567", 123'456 + oracle(2024, 2, 29)},
      {"2024-02-29 00:00:00.5", 500'000 + oracle(2024, 2, 29)},
      {"2024-02-29 00:00:00.999999999", 999'999 + oracle(2024, 2, 29)},
      {"+999-01-01", oracle(999, 1, 1)},
      {"-044-03-15", oracle(-44, 3, 15)},
      {"0001-01-01", -62'135'596'800'000'000},
  };
  for (const auto& c : cases) {
    auto got = parse_timestamp(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Calendar, ParseRefusesEverythingElse) {
  // Several entries sit one step past an accepted form: second 61 after 60, ten fraction digits
  // after nine, a blank before the offset. Hour 24 is refused although second 60 is not.
  for (const char* text : {"2023-02-29", "2024-04-31", "2024-2-29", "2024-02-29 24:00", "2024-02-29 10:60",
                           "2024-02-29 10:00:61", "2024-02-29 10:00:00 +02:00", "2024-02-29 10:00:00.1234567891",
                           "2024-02-29 10:00:00 UTC", "2024-02-29 10", "2024-02-29 10:00:", "2024-00-10",
                           "2024-13-10", "2024-02-00", "2024-02-29+2", "2024-02-29+02:0", "2024-02-29 -1:00",
                           "", "   ", "20240229", "2024-02-29x", "2024-02-29 10:00:00Z garbage"}) {
    EXPECT_FALSE(parse_timestamp(text)) << text;
  }
  // The message quotes the input untrimmed, with its leading blank.
  EXPECT_EQ(parse_timestamp(" 2023-02-29").error().display(),
            LangError::parameter("` 2023-02-29` is not an ISO-8601 or Postgres date/time literal: write YYYY-MM-DD, "
                                 "or YYYY-MM-DD HH:MM:SS[.ffffff] with an optional Z or +HH:MM offset")
                .display());
}

TEST(Calendar, FormatAndRoundTrip) {
  EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_timestamp(1'500'000), "1970-01-01T00:00:01.500000Z");
  EXPECT_EQ(format_timestamp(-1), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(format_date(-1), "1969-12-31");
  // A negative year is padded to four characters with the sign included, a form the parser reads
  // back, as `-044` above shows.
  EXPECT_EQ(format_date(oracle(-5, 6, 7)), "-005-06-07");
  for (int64_t t : {int64_t{-62'135'596'800'000'000}, int64_t{253'402'300'799'999'999}}) {
    EXPECT_EQ(parse_timestamp(format_timestamp(t)), t) << format_timestamp(t);
  }
  EXPECT_EQ(format_timestamp(253'402'300'799'999'999), "9999-12-31T23:59:59.999999Z");

  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> instants(-62'135'596'800'000'000, 253'402'300'799'999'999);
  for (int i = 0; i < 20'000; ++i) {
    const int64_t t = instants(rng);
    ASSERT_EQ(parse_timestamp(format_timestamp(t)), t) << format_timestamp(t);
    // Printing just the date drops the time of day, so reading it back gives that day's midnight,
    // also for instants before 1970.
    ASSERT_EQ(parse_timestamp(format_date(t)), *truncate_to_unit(TimeUnit::Day, t));
  }
}

TEST(Calendar, ExtractTruncateAndPeriodEnd) {
  // The last day of the year makes the year, month and day periods end at the same instant,
  // 2025-01-01, and second 59 carries into minute 46. A period's end is exclusive: it is the start
  // of the next one.
  const int64_t t = oracle(2024, 12, 31, 13, 45, 59, 250'000);
  const struct {
    TimeUnit unit;
    int64_t extract, trunc, end;
  } cases[] = {
      {TimeUnit::Year, 2024, oracle(2024, 1, 1), oracle(2025, 1, 1)},
      {TimeUnit::Month, 12, oracle(2024, 12, 1), oracle(2025, 1, 1)},
      {TimeUnit::Day, 31, oracle(2024, 12, 31), oracle(2025, 1, 1)},
      {TimeUnit::Hour, 13, oracle(2024, 12, 31, 13), oracle(2024, 12, 31, 14)},
      {TimeUnit::Minute, 45, oracle(2024, 12, 31, 13, 45), oracle(2024, 12, 31, 13, 46)},
      {TimeUnit::Second, 59, oracle(2024, 12, 31, 13, 45, 59), oracle(2024, 12, 31, 13, 46)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.unit.name()));
    EXPECT_EQ(extract_field(c.unit, t), c.extract);
    EXPECT_EQ(truncate_to_unit(c.unit, t), c.trunc);
    EXPECT_EQ(truncation_period_end(c.unit, c.trunc), c.end);
  }
  EXPECT_EQ(extract_field(TimeUnit::Dow, t), 2);  // a Tuesday
  EXPECT_EQ(extract_field(TimeUnit::Epoch, t), t / kMicrosPerSecond);
  // One microsecond before the epoch is Wednesday 1969-12-31. Results round down, so the epoch
  // second is -1 where C++ integer division would give 0, and the hour starts 3,600 seconds before
  // the epoch.
  EXPECT_EQ(extract_field(TimeUnit::Dow, -1), 3);
  EXPECT_EQ(extract_field(TimeUnit::Epoch, -1), -1);
  EXPECT_EQ(extract_field(TimeUnit::Second, 1'999'999), 1);
  EXPECT_EQ(truncate_to_unit(TimeUnit::Hour, -1), -3'600'000'000);
  EXPECT_EQ(truncate_to_unit(TimeUnit::Second, -1), -1'000'000);
  EXPECT_EQ(truncate_to_unit(TimeUnit::Year, -1), oracle(1969, 1, 1));

  EXPECT_EQ(truncate_to_unit(TimeUnit::Dow, 0).error().display(),
            LangError::unsupported("date_trunc('dow', t): `dow` is an EXTRACT field, not a truncation unit").display());
  EXPECT_EQ(truncation_period_end(TimeUnit::Epoch, 0).error().display(),
            LangError::unsupported("`epoch` is an EXTRACT field, not a truncation unit").display());
}

TEST(Calendar, InstantsAtTheLimitsSaturate) {
  // Every result is defined (UBSan sees no overflow) and stays in range.
  for (int64_t t : {kMin, kMin + 1, kMax, kMax - 1}) {
    for (auto unit : {TimeUnit::Year, TimeUnit::Month, TimeUnit::Day, TimeUnit::Hour, TimeUnit::Minute,
                      TimeUnit::Second, TimeUnit::Dow, TimeUnit::Epoch}) {
      (void)extract_field(unit, t);
      (void)truncate_to_unit(unit, t);
      (void)truncation_period_end(unit, t);
    }
    EXPECT_FALSE(format_timestamp(t).empty());
  }
  // The smallest instant lies at 19:59:05 of its day, so that day's midnight is out of range and
  // the result stays at the limit. The largest lies at 04:00:54, and its next midnight is cut off
  // in the same way.
  EXPECT_EQ(truncate_to_unit(TimeUnit::Day, kMin), kMin);
  EXPECT_EQ(truncate_to_unit(TimeUnit::Year, kMin), kMin);
  EXPECT_EQ(truncation_period_end(TimeUnit::Day, kMax), kMax);
  EXPECT_EQ(truncation_period_end(TimeUnit::Year, kMax), kMax);
  EXPECT_EQ(format_timestamp(kMax), "294247-01-10T04:00:54.775807Z");
  EXPECT_EQ(format_timestamp(kMin), "-290308-12-21T19:59:05.224192Z");
}

TEST(Calendar, ToCharTemplatesAreExact) {
  // Month to second hold different values, so swapped fields would show. Year 987 tests the
  // padding to four digits, and the single microsecond is dropped.
  const int64_t t = oracle(987, 6, 5, 4, 3, 2, 1);
  const struct {
    const char* format;
    const char* want;
  } cases[] = {{"YYYY-MM-DD", "0987-06-05"}, {"YYYY-MM", "0987-06"},   {"YYYY", "0987"},
               {"HH24:MI", "04:03"},         {"HH24:MI:SS", "04:03:02"}, {"YYYY-MM-DD HH24:MI:SS", "0987-06-05 04:03:02"}};
  for (const auto& c : cases) EXPECT_EQ(to_char(t, c.format), c.want) << c.format;
  EXPECT_EQ(to_char(0, "YYYY-MM-DD HH24:MI:SS"), "1970-01-01 00:00:00");
  // Templates match as a whole and by exact case, so a trailing blank is enough for a refusal. The
  // message quotes the template as it was given.
  for (const char* bad : {"yyyy", "DD.MM.YYYY", "", "YYYY "}) {
    auto got = to_char(0, bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().kind(), LangError::Kind::Unsupported);
    EXPECT_TRUE(got.error().text().starts_with(std::string("to_char(t, '") + bad + "'): ")) << got.error().text();
  }
}

}  // namespace
}  // namespace dravino::lang::value

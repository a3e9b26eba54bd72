/*
 * Converts between instants and calendar text, fields and periods. An instant is split by
 * floor_div into a day number and by floor_mod into a time of day, so instants before 1970 still
 * have a time that counts forward from midnight. Day numbers pass through civil_from_days to
 * become dates, and days_from_civil leads back. parse_timestamp takes date and time from fixed
 * byte positions and leaves what follows to offset_micros. truncation_period_end expects an
 * instant that truncate_to_unit has already returned.
 */
#include "lang/value/calendar.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"
#include "lang/value/saturating.h"

namespace dravino::lang::value {
namespace {

// Two characters read as a signed decimal number: two digits, or a sign and
// one digit.
std::optional<int64_t> two_chars(std::string_view s, size_t at) {
  // The sign form can give a negative number ("-5" is -5), so parse_timestamp checks the lower
  // bounds of month, day and time fields as well as the upper ones.
  if (at + 2 > s.size()) return std::nullopt;
  const char a = s[at], b = s[at + 1];
  if (!unicode::is_ascii_digit(b)) return std::nullopt;
  if (unicode::is_ascii_digit(a)) return (a - '0') * 10 + (b - '0');
  if (a == '+') return b - '0';
  if (a == '-') return -(b - '0');
  return std::nullopt;
}

// Four digits, or '+' or '-' and three.
std::optional<int64_t> year_chars(std::string_view s) {
  // Needs at least four bytes, which the length check in parse_timestamp ensures. A sign takes one
  // of the four places: "-044" gives -44.
  const size_t first = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  int64_t year = 0;
  for (size_t i = first; i < 4; ++i) {
    if (!unicode::is_ascii_digit(s[i])) return std::nullopt;
    year = year * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -year : year;
}

bool all_white_space(std::string_view s) { return unicode::trim_white_space(s).empty(); }

// The signed offset in microseconds of Z, ±HH, ±HHMM or ±HH:MM ending the
// text (white space may follow); none when `rest` is no offset.
std::optional<int64_t> offset_micros(std::string_view rest) {
  // Text without an offset is read as UTC.
  if (rest.empty()) return 0;
  size_t len = 0;
  while (len < rest.size()) {
    const unicode::DecodedChar c = unicode::decode_char(rest, len);
    if (unicode::is_white_space(c.cp)) break;
    len += c.size;
  }
  if (!all_white_space(rest.substr(len))) return std::nullopt;
  const std::string_view word = rest.substr(0, len);
  if (word == "Z" || word == "z") return 0;
  if (word.empty() || (word[0] != '+' && word[0] != '-')) return std::nullopt;
  // Minutes start at 0 for the ±HH form, while a failed two_chars call empties the optional and is
  // caught below. For "+0530" the result is 5 hours and 30 minutes, 19'800'000'000 microseconds.
  std::optional<int64_t> hours = two_chars(word, 1), minutes = 0;
  if (word.size() == 5) {
    minutes = two_chars(word, 3);
  } else if (word.size() == 6 && word[3] == ':') {
    minutes = two_chars(word, 4);
  } else if (word.size() != 3) {
    return std::nullopt;
  }
  if (!hours || !minutes) return std::nullopt;
  const int64_t magnitude = *hours * kMicrosPerHour + *minutes * kMicrosPerMinute;
  // The sign applies to hours and minutes together, so -05:30 is minus five and a half hours.
  return word[0] == '-' ? -magnitude : magnitude;
}

struct TimeOfDay {
  int64_t hour = 0, minute = 0, second = 0, micros = 0;
};

// The time after the separator at byte 10 and the byte at which the offset
// starts; none when the time is malformed.
std::optional<std::pair<TimeOfDay, size_t>> read_time(std::string_view s) {
  // The shortest text with a time is YYYY-MM-DD, the separator and HH:MM, which makes 16 bytes.
  if (s.size() <= 15 || s[13] != ':') return std::nullopt;
  TimeOfDay t;
  auto hour = two_chars(s, 11), minute = two_chars(s, 14);
  if (!hour || !minute) return std::nullopt;
  t.hour = *hour;
  t.minute = *minute;
  size_t at = 16;
  // A colon that ends the text is not taken as the start of seconds; it is left for offset_micros,
  // which refuses it.
  if (at < s.size() && s[at] == ':' && at + 1 < s.size()) {
    auto second = two_chars(s, 17);
    if (!second) return std::nullopt;
    t.second = *second;
    at = 19;
    if (at < s.size() && s[at] == '.') {
      ++at;
      int digits = 0;
      int64_t fraction = 0;
      // Nine digits at most are taken; a tenth is left over and fails as an offset.
      while (digits < 9 && at < s.size() && unicode::is_ascii_digit(s[at])) {
        fraction = fraction * 10 + (s[at++] - '0');
        ++digits;
      }
      // Scales the digits to microseconds: ".5" is padded from 5 to 500000, and ".1234567" is cut
      // from 1234567 to 123456 without rounding.
      for (int d = digits; d < 6; ++d) fraction *= 10;
      for (int d = digits; d > 6; --d) fraction /= 10;
      t.micros = fraction;
    }
  }
  return std::pair{t, at};
}

LangError not_a_timestamp(std::string_view text) {
  return LangError::parameter(fmt::format(
      "`{}` is not an ISO-8601 or Postgres date/time literal: write YYYY-MM-DD, or YYYY-MM-DD HH:MM:SS[.ffffff] "
      "with an optional Z or +HH:MM offset",
      text));
}

// The width counts the sign, so -44 gives "-044", the form year_chars reads. Years above 9999 come
// out longer, and parse_timestamp does not accept them.
std::string four_digit_year(int64_t year) { return fmt::format("{:04}", year); }

// The multiplication saturates because the start of a period can lie below the i64 range: the day
// that holds the lowest instant begins before that instant.
int64_t midnight(int64_t days) { return sat_mul(days, kMicrosPerDay); }

LangError extract_only_unit(TimeUnit unit) {
  return LangError::unsupported(fmt::format("`{}` is an EXTRACT field, not a truncation unit", unit.name()));
}

}  // namespace

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from 1 March, which makes the leap day the last day of the year and keeps
  // the offsets of the months the same in leap years.
  const int64_t y = month <= 2 ? year - 1 : year;
  // An era is 400 years, or 146'097 days, after which the calendar repeats. Rounding down keeps
  // year_of_era in 0..399 for negative years too.
  const int64_t era = floor_div(y, 400);
  const int64_t year_of_era = y - era * 400;
  // (153 * m + 2) / 5 gives the days before month m, with March as 0: 31 for April and 61 for May.
  // The day is not checked here, so a day past the end of its month runs on into the next one.
  const int64_t day_of_year = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719'468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and
  // day_of_era 135'080, so 584'388 + 135'080 - 719'468 gives 0.
  return era * 146'097 + day_of_era - 719'468;
}

CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719'468;
  const int64_t era = floor_div(z, 146'097);
  const int64_t day_of_era = z - era * 146'097;
  // Takes out the leap days so that division by 365 gives the year. The last term matters on the
  // final day of an era: 146'096 - 100 + 4 - 1 is 145'999, which gives year 399, where 146'000
  // would give 400.
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of days_from_civil: mp 0 is March and mp 11 is February.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so one is added back.
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

LangResult<int64_t> parse_timestamp(std::string_view text) {
  const std::string_view s = unicode::trim_white_space(text);
  // The length test comes first because the fixed positions below are read without further checks.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::unexpected(not_a_timestamp(text));
  const auto year = year_chars(s);
  const auto month = two_chars(s, 5), day = two_chars(s, 8);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::unexpected(not_a_timestamp(text));
  }
  const int64_t days = days_from_civil(*year, *month, *day);
  // Days up to 31 pass the range test in any month, and the round trip finds those that do not
  // exist: 2023-02-30 comes back as 2023-03-02 and is refused.
  if (civil_from_days(days) != CivilDate{*year, *month, *day}) return std::unexpected(not_a_timestamp(text));

  TimeOfDay time;
  size_t offset_at = 10;
  // With any other byte after the date the time stays midnight and the rest is read as an offset,
  // so 2024-01-01+02 is accepted. A separator must be followed by a time.
  if (s.size() > 10 && (s[10] == ' ' || s[10] == 'T' || s[10] == 't')) {
    auto read = read_time(s);
    if (!read) return std::unexpected(not_a_timestamp(text));
    std::tie(time, offset_at) = *read;
  }
  // The offset says how far the written time is ahead of UTC, so it is subtracted below: 12:00+02
  // is the instant 10:00 UTC.
  const auto offset = offset_micros(s.substr(offset_at));
  if (!offset || time.hour < 0 || time.hour >= 24 || time.minute < 0 || time.minute >= 60 || time.second < 0 ||
      time.second >= 61) {
    return std::unexpected(not_a_timestamp(text));
  }
  // Four-digit years and two-digit fields keep every term far inside i64.
  return days * kMicrosPerDay + time.hour * kMicrosPerHour + time.minute * kMicrosPerMinute +
         time.second * kMicrosPerSecond + time.micros - *offset;
}

std::string format_timestamp(int64_t instant) {
  // Instant -1 falls on day -1 with a time of 86'399'999'999, which prints as
  // 1969-12-31T23:59:59.999999Z; division toward zero would put it on day 0.
  const CivilDate date = civil_from_days(floor_div(instant, kMicrosPerDay));
  const int64_t time = floor_mod(instant, kMicrosPerDay);
  const int64_t micros = time % kMicrosPerSecond;
  std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", four_digit_year(date.year), date.month, date.day,
                                time / kMicrosPerHour, time % kMicrosPerHour / kMicrosPerMinute,
                                time % kMicrosPerMinute / kMicrosPerSecond);
  // The zero padding keeps the place value: 5000 microseconds print as .005000.
  if (micros != 0) out += fmt::format(".{:06}", micros);
  return out + "Z";
}

std::string format_date(int64_t instant) {
  const CivilDate date = civil_from_days(floor_div(instant, kMicrosPerDay));
  return fmt::format("{}-{:02}-{:02}", four_digit_year(date.year), date.month, date.day);
}

int64_t extract_field(TimeUnit unit, int64_t instant) {
  const int64_t days = floor_div(instant, kMicrosPerDay);
  const int64_t time = floor_mod(instant, kMicrosPerDay);
  switch (unit) {
    case TimeUnit::Year: return civil_from_days(days).year;
    case TimeUnit::Month: return civil_from_days(days).month;
    case TimeUnit::Day: return civil_from_days(days).day;
    case TimeUnit::Hour: return time / kMicrosPerHour;
    case TimeUnit::Minute: return time % kMicrosPerHour / kMicrosPerMinute;
    case TimeUnit::Second: return time % kMicrosPerMinute / kMicrosPerSecond;
    // Day 0 was a Thursday, number 4 when Sunday is 0. floor_mod keeps earlier days in 0..6: day
    // -5 gives 6, a Saturday.
    case TimeUnit::Dow: return floor_mod(days + 4, 7);
    case TimeUnit::Epoch: return floor_div(instant, kMicrosPerSecond);
  }
  return 0;
}

LangResult<int64_t> truncate_to_unit(TimeUnit unit, int64_t instant) {
  const int64_t days = floor_div(instant, kMicrosPerDay);
  switch (unit) {
    case TimeUnit::Year: return midnight(days_from_civil(civil_from_days(days).year, 1, 1));
    case TimeUnit::Month: {
      const CivilDate date = civil_from_days(days);
      return midnight(days_from_civil(date.year, date.month, 1));
    }
    case TimeUnit::Day: return midnight(days);
    // Hours, minutes and seconds need no calendar, as 1970 began on a whole one and each has a
    // fixed length.
    case TimeUnit::Hour: return sat_mul(floor_div(instant, kMicrosPerHour), kMicrosPerHour);
    case TimeUnit::Minute: return sat_mul(floor_div(instant, kMicrosPerMinute), kMicrosPerMinute);
    case TimeUnit::Second: return sat_mul(floor_div(instant, kMicrosPerSecond), kMicrosPerSecond);
    case TimeUnit::Dow:
    case TimeUnit::Epoch:
      return std::unexpected(LangError::unsupported(fmt::format(
          "date_trunc('{}', t): `{}` is an EXTRACT field, not a truncation unit", unit.name(), unit.name())));
  }
  return instant;
}

LangResult<int64_t> truncation_period_end(TimeUnit unit, int64_t instant) {
  // Year and month ends are computed from the civil date, but the shorter units just add their
  // length, so an instant that is not truncated would give an end off the unit boundary.
  const CivilDate date = civil_from_days(floor_div(instant, kMicrosPerDay));
  switch (unit) {
    case TimeUnit::Year: return midnight(days_from_civil(date.year + 1, 1, 1));
    case TimeUnit::Month:
      return midnight(date.month == 12 ? days_from_civil(date.year + 1, 1, 1)
                                       : days_from_civil(date.year, date.month + 1, 1));
    case TimeUnit::Day: return sat_add(instant, kMicrosPerDay);
    case TimeUnit::Hour: return sat_add(instant, kMicrosPerHour);
    case TimeUnit::Minute: return sat_add(instant, kMicrosPerMinute);
    case TimeUnit::Second: return sat_add(instant, kMicrosPerSecond);
    case TimeUnit::Dow:
    case TimeUnit::Epoch: return std::unexpected(extract_only_unit(unit));
  }
  return instant;
}

LangResult<std::string> to_char(int64_t instant, std::string_view format) {
  const CivilDate date = civil_from_days(floor_div(instant, kMicrosPerDay));
  const int64_t time = floor_mod(instant, kMicrosPerDay);
  const std::string year = four_digit_year(date.year);
  const int64_t hour = time / kMicrosPerHour, minute = time % kMicrosPerHour / kMicrosPerMinute,
                second = time % kMicrosPerMinute / kMicrosPerSecond;
  // Templates match as whole strings and by case, so "yyyy" ends in the error below. Seconds are
  // cut, not rounded.
  if (format == "YYYY-MM-DD") return fmt::format("{}-{:02}-{:02}", year, date.month, date.day);
  if (format == "YYYY-MM") return fmt::format("{}-{:02}", year, date.month);
  if (format == "YYYY") return year;
  if (format == "HH24:MI") return fmt::format("{:02}:{:02}", hour, minute);
  if (format == "HH24:MI:SS") return fmt::format("{:02}:{:02}:{:02}", hour, minute, second);
  if (format == "YYYY-MM-DD HH24:MI:SS") {
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year, date.month, date.day, hour, minute, second);
  }
  return std::unexpected(LangError::unsupported(fmt::format(
      "to_char(t, '{}'): QL_CONTRACT §4.2 names the templates `YYYY-MM-DD`, `YYYY-MM`, `YYYY`, `HH24:MI`, "
      "`HH24:MI:SS` and `YYYY-MM-DD HH24:MI:SS`; a general Postgres template is a formatting language with no atomic "
      "here",
      format)));
}

}  // namespace dravino::lang::value

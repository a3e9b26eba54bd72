// The calendar of instants: signed 64-bit microseconds since 1970-01-01
// 00:00:00 UTC on the proleptic Gregorian calendar (year 0 exists), without
// leap seconds, time zones or locale. Columns declared DATE, TIMESTAMP and
// TIMESTAMPTZ hold such instants; these functions give them their SQL
// meaning. Every function is total over the whole i64 range: a step that
// would leave it saturates at the limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lang/lang_error.h"
#include "lang/value/time_unit.h"

namespace dravino::lang::value {

inline constexpr int64_t kMicrosPerSecond = 1'000'000;
inline constexpr int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
inline constexpr int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
inline constexpr int64_t kMicrosPerDay = 24 * kMicrosPerHour;

struct CivilDate {
  int64_t year = 1970;
  int64_t month = 1;  // 1..12
  int64_t day = 1;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

// Day 0 is 1970-01-01. Exact inverses over every day number an instant has.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
CivilDate civil_from_days(int64_t days);

// Reads 'YYYY-MM-DD', optionally followed by ' ', 'T' or 't' and
// HH:MM[:SS[.fraction]] (at most nine fraction digits, cut to
// microseconds), then optionally Z, ±HH, ±HHMM or ±HH:MM; Unicode white
// space around the text is ignored. A second of 60 counts as 60 seconds.
// Anything else is Parameter "`{text}` is not an ISO-8601 or Postgres
// date/time literal: ...".
LangResult<int64_t> parse_timestamp(std::string_view text);

// 1970-01-01T00:00:00Z, or with ".ffffff" before the Z when the
// microseconds are not zero. The year has at least four characters, a sign
// included.
std::string format_timestamp(int64_t instant);
// The date part of format_timestamp: 1970-01-01.
std::string format_date(int64_t instant);

// EXTRACT: the civil year, month or day; hour, minute or whole second of the
// day; day of week (0 Sunday); whole seconds since 1970, rounded down.
int64_t extract_field(TimeUnit unit, int64_t instant);

// date_trunc: the start of the instant's year, month, day, hour, minute or
// second. Dow and Epoch are Unsupported "date_trunc('{u}', t): `{u}` is an
// EXTRACT field, not a truncation unit".
LangResult<int64_t> truncate_to_unit(TimeUnit unit, int64_t instant);
// The first instant after the period that starts at the truncated instant;
// Dow and Epoch are Unsupported "`{u}` is an EXTRACT field, not a truncation
// unit".
LangResult<int64_t> truncation_period_end(TimeUnit unit, int64_t instant);

// The six templates YYYY-MM-DD, YYYY-MM, YYYY, HH24:MI, HH24:MI:SS and
// YYYY-MM-DD HH24:MI:SS, compared exactly; any other is Unsupported.
LangResult<std::string> to_char(int64_t instant, std::string_view format);

}  // namespace dravino::lang::value

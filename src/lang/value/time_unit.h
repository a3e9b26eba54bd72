// The unit words of EXTRACT and date_trunc, and the two errors of an INTERVAL
// literal whose value leaves the signed 64-bit range of microseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lang/lang_error.h"

namespace dravino::lang::value {

// One byte; the order is part of the parsed statement's shape.
class TimeUnit {
 public:
  enum Value : uint8_t { Year, Month, Day, Hour, Minute, Second, Dow, Epoch };

  constexpr TimeUnit() = default;
  constexpr TimeUnit(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // y/year/years, mon/month/months, d/day/days, h/hour/hours,
  // min/minute/minutes, sec/second/seconds, dow/dayofweek, epoch, compared
  // after ASCII lower-casing; anything else (the empty word too) is none.
  static std::optional<TimeUnit> parse(std::string_view word);

  // The lower-case name messages use: year, month, ..., dow, epoch.
  std::string_view name() const;
  // The variant name of the debug text: Year, Month, ..., Dow, Epoch.
  std::string_view debug_name() const;

 private:
  Value value_ = Year;
};

void fmt_debug(TimeUnit unit, std::string& out);

// Unsupported "interval '{}': the magnitude overflows i64" / "... the total
// overflows i64", with the literal's trimmed text.
LangError interval_magnitude_overflow(std::string_view text);
LangError interval_total_overflow(std::string_view text);

}  // namespace dravino::lang::value

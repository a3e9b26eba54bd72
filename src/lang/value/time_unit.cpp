/*
 * Maps the spellings of time units to enum values and back to names, and builds the two interval
 * overflow errors. Parsing scans a table of words, while naming indexes two parallel arrays by the
 * enum value, so a new unit needs an entry in each of the three tables.
 */
#include "lang/value/time_unit.h"

#include <array>

#include <fmt/format.h>

#include "lang/names.h"

namespace dravino::lang::value {
namespace {

struct UnitWord {
  std::string_view word;
  TimeUnit::Value unit;
};

// The array size is explicit, so it must grow with each added spelling. A lone "m" has no entry
// and is therefore not read as month or minute.
constexpr std::array<UnitWord, 21> kUnitWords = {{
    {"y", TimeUnit::Year},       {"year", TimeUnit::Year},       {"years", TimeUnit::Year},
    {"mon", TimeUnit::Month},    {"month", TimeUnit::Month},     {"months", TimeUnit::Month},
    {"d", TimeUnit::Day},        {"day", TimeUnit::Day},         {"days", TimeUnit::Day},
    {"h", TimeUnit::Hour},       {"hour", TimeUnit::Hour},       {"hours", TimeUnit::Hour},
    {"min", TimeUnit::Minute},   {"minute", TimeUnit::Minute},   {"minutes", TimeUnit::Minute},
    {"sec", TimeUnit::Second},   {"second", TimeUnit::Second},   {"seconds", TimeUnit::Second},
    {"dow", TimeUnit::Dow},      {"dayofweek", TimeUnit::Dow},   {"epoch", TimeUnit::Epoch},
}};

// Entry i names the unit whose enum value is i, so the order here and in kDebugNames must follow
// the enum.
constexpr std::array<std::string_view, 8> kNames = {"year", "month", "day", "hour",
                                                    "minute", "second", "dow", "epoch"};
constexpr std::array<std::string_view, 8> kDebugNames = {"Year", "Month", "Day", "Hour",
                                                         "Minute", "Second", "Dow", "Epoch"};

}  // namespace

// Matches the whole word apart from ASCII case, so "Days" is Day but "da" is nothing.
std::optional<TimeUnit> TimeUnit::parse(std::string_view word) {
  for (const UnitWord& w : kUnitWords) {
    if (eq_ignore_ascii_case(word, w.word)) return TimeUnit(w.unit);
  }
  return std::nullopt;
}

std::string_view TimeUnit::name() const { return kNames[value_]; }

std::string_view TimeUnit::debug_name() const { return kDebugNames[value_]; }

void fmt_debug(TimeUnit unit, std::string& out) { out += unit.debug_name(); }

// Only builds the error, quoting the interval text; the caller has to detect the overflow and
// return it.
LangError interval_magnitude_overflow(std::string_view text) {
  return LangError::unsupported(fmt::format("interval '{}': the magnitude overflows i64", text));
}

LangError interval_total_overflow(std::string_view text) {
  return LangError::unsupported(fmt::format("interval '{}': the total overflows i64", text));
}

}  // namespace dravino::lang::value

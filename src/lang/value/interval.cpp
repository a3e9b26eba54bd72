/*
 * Folds an interval literal into one signed count of microseconds. interval_micros loops over the
 * terms, reading a sign, digits and a unit word, and looks the word up in kUnits. Each term is
 * multiplied out with its own sign and added to a running total, with both steps checked for
 * overflow. The first error ends the reading, so no partial total gets out.
 */
#include "lang/value/interval.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"
#include "lang/value/time_unit.h"

namespace dravino::lang::value {
namespace {

struct IntervalUnit {
  std::string_view word;
  int64_t micros;  // 0: a month or a year, which has no fixed width
};

constexpr int64_t kSecond = 1'000'000;
// Words must be in lower case here, because interval_micros lowers the input before the lookup.
// The array size has to follow the number of entries.
constexpr std::array<IntervalUnit, 30> kUnits = {{
    {"us", 1},
    {"microsecond", 1},
    {"microseconds", 1},
    {"ms", 1'000},
    {"millisecond", 1'000},
    {"milliseconds", 1'000},
    {"s", kSecond},
    {"sec", kSecond},
    {"secs", kSecond},
    {"second", kSecond},
    {"seconds", kSecond},
    {"min", 60 * kSecond},
    {"mins", 60 * kSecond},
    {"minute", 60 * kSecond},
    {"minutes", 60 * kSecond},
    {"h", 3'600 * kSecond},
    {"hour", 3'600 * kSecond},
    {"hours", 3'600 * kSecond},
    {"d", 86'400 * kSecond},
    {"day", 86'400 * kSecond},
    {"days", 86'400 * kSecond},
    {"w", 604'800 * kSecond},
    {"week", 604'800 * kSecond},
    {"weeks", 604'800 * kSecond},
    {"y", 0},
    {"year", 0},
    {"years", 0},
    {"mon", 0},
    {"month", 0},
    {"months", 0},
}};

// No value means an unknown word, while 0 means a known unit without a fixed width; the caller
// gives each its own message.
std::optional<int64_t> unit_micros(std::string_view lower_word) {
  for (const IntervalUnit& u : kUnits) {
    if (u.word == lower_word) return u.micros;
  }
  return std::nullopt;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t skip_white_space(std::string_view t, size_t pos) {
  while (pos < t.size()) {
    unicode::DecodedChar c = unicode::decode_char(t, pos);
    if (!unicode::is_white_space(c.cp)) break;
    pos += c.size;
  }
  return pos;
}

LangError interval_error(std::string_view t, std::string_view what) {
  return LangError::unsupported(fmt::format("interval '{}': {}", t, what));
}

}  // namespace

LangResult<int64_t> interval_micros(std::string_view literal) {
  const std::string_view t = unicode::trim_white_space(literal);
  if (t.empty()) return std::unexpected(LangError::unsupported("interval '': no magnitude written"));
  int64_t total = 0;
  size_t pos = 0;
  while ((pos = skip_white_space(t, pos)) < t.size()) {
    const bool negative = t[pos] == '-';
    if (t[pos] == '-' || t[pos] == '+') ++pos;
    // White space is not skipped after a sign, so "- 1 day" is refused.
    if (pos == t.size() || !unicode::is_ascii_digit(t[pos])) {
      return std::unexpected(interval_error(t, "expected a whole number before the unit"));
    }
    // The magnitude may reach 2^63 only when it is negated.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (; pos < t.size() && unicode::is_ascii_digit(t[pos]); ++pos) {
      const uint64_t digit = static_cast<uint64_t>(t[pos] - '0');
      // Tests before multiplying, so the magnitude never passes the limit. With 922337203685477580
      // read and 8 as the next digit, a positive term fails and a negative one reaches exactly
      // 2^63.
      if (magnitude > (limit - digit) / 10) {
        return std::unexpected(interval_error(t, "the magnitude does not fit i64"));
      }
      magnitude = magnitude * 10 + digit;
    }
    // Negating in unsigned arithmetic lets 2^63 become the lowest i64 without signed overflow.
    const int64_t m = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);

    pos = skip_white_space(t, pos);
    const size_t unit_start = pos;
    while (pos < t.size() && is_letter(t[pos])) ++pos;
    if (pos == unit_start) {
      return std::unexpected(interval_error(
          t, "a magnitude needs a unit (microseconds, milliseconds, seconds, minutes, hours, days, weeks)"));
    }
    std::string unit;
    // Setting bit 0x20 lowers ASCII letters, and is_letter has let nothing else through.
    for (char c : t.substr(unit_start, pos - unit_start)) unit.push_back(static_cast<char>(c | 0x20));
    const std::optional<int64_t> micros = unit_micros(unit);
    // An empty optional does not equal 0, so unknown words go on to the next check.
    if (micros == 0) {
      return std::unexpected(interval_error(
          t, "a month and a year are NOT fixed widths (28-31 days, 365-366 days), so there is no constant to fold "
             "at prepare. QL_CONTRACT §4.2 folds an interval to microseconds; date_trunc('month'|'year', t) is the "
             "calendar-aware spelling and is accepted"));
    }
    if (!micros) return std::unexpected(interval_error(t, fmt::format("`{}` is not a fixed-width unit", unit)));
    int64_t product = 0;
    if (__builtin_mul_overflow(m, *micros, &product)) return std::unexpected(interval_magnitude_overflow(t));
    // The total is checked after every term, so an intermediate sum must fit as well. "1day-2h"
    // adds 86'400'000'000 and -7'200'000'000 to give 79'200'000'000.
    if (__builtin_add_overflow(total, product, &total)) return std::unexpected(interval_total_overflow(t));
  }
  return total;
}

}  // namespace dravino::lang::value

/*
 * Converts between row values and the plain forms that functions work with: JSON in, text or a
 * whole number out. The two readers of arguments return an error instead of coercing a kind they
 * do not take, and a Float read as text goes through the same formatter that the SQL display text
 * uses.
 */
#include "lang/value/row_value_convert.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace dravino::lang::value {

RowValue row_value_of_json(JsonValue value) {
  if (value.is_null()) return RowValue::null();
  if (value.is_boolean()) return RowValue::boolean(value.get<bool>());
  if (value.is_number()) {
    // Trying int64_t first keeps integers above 2^53 exact, which a double could not.
    if (auto whole = json::json_as_i64(value)) return RowValue::integer(*whole);
    return RowValue::floating(*json::json_as_f64(value));
  }
  // The parameter is owned by this function, so its string can be moved out instead of copied.
  if (value.is_string()) return RowValue::text(std::move(value.get_ref<std::string&>()));
  return RowValue::json(std::move(value));
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest digits come from the scientific form; the fixed form of a
  // large double would spell out its exact binary value instead (1e23 as
  // 99999999999999991611392), which has as many characters.
  char buf[32];
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
  // the buffer suffices and the error code needs no test.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, r.ptr);
  const size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // std::from_chars rejects a plus sign, so e+21 is read from after the plus, while e-02 is read
  // from the minus.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  // Digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  std::string out = negative ? "-" : "";
  // The three cases place the point before, after or inside the digits. 0.05 is 5e-02, so point is
  // -1 and one zero goes in front; 1e21 has point 22 and one digit, so 21 zeros follow; 12.5 has
  // digits 125 and point 2.
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= count) {
    out += digits + std::string(static_cast<size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

LangResult<std::string> row_value_text(const RowValue& value, std::string_view context) {
  switch (value.kind()) {
    case RowValue::Kind::Bool: return value.as_bool() ? "true" : "false";
    case RowValue::Kind::Int: return fmt::format("{}", value.as_int());
    case RowValue::Kind::Float: return float_text(value.as_float());
    case RowValue::Kind::Text: return value.as_text();
    // Null and Missing end here too, so a caller that wants them to pass through must test for
    // them first.
    default:
      return std::unexpected(
          LangError::parameter(fmt::format("{} takes text and the row holds {}", context, value.debug())));
  }
}

LangResult<int64_t> row_value_whole_number(const RowValue& value, std::string_view context) {
  if (value.kind() == RowValue::Kind::Int) return value.as_int();
  if (value.kind() == RowValue::Kind::Float) {
    const double x = value.as_float();
    if (std::isfinite(x) && x == std::trunc(x)) {
      constexpr double kTwo63 = 9223372036854775808.0;
      // Clamping comes before the cast because an out-of-range conversion is undefined. 1e300
      // counts as whole and gives the largest int64_t; -2^63 fits and is cast exactly.
      if (x >= kTwo63) return std::numeric_limits<int64_t>::max();
      if (x < -kTwo63) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(x);
    }
  }
  return std::unexpected(
      LangError::parameter(fmt::format("{} takes a whole number and the row holds {}", context, value.debug())));
}

}  // namespace dravino::lang::value

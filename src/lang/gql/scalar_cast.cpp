// CAST(value AS target): the value's kind and the target pick one rule; a
// pair without one fails "cannot cast {kind} to {target}" (42846).
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/unicode/unicode.h"
#include "lang/gql/scalar.h"
#include "lang/value/calendar.h"
#include "lang/value/saturating.h"
#include "lang/value/text_predicates.h"

namespace dravino::lang::gql {

using Kind = GqlValue::Kind;

namespace {

// The earliest instant whose UTC midnight is still a 64-bit microsecond count.
constexpr int64_t kEarliestMidnight = -9'223'372'022'400'000'000;

// Indexed by the enumerator's value, so the names must stand in the order GqlCastType declares its
// targets.
std::string_view cast_target_name(GqlCastType target) {
  static constexpr std::string_view kNames[] = {"text", "bigint", "double precision", "boolean",
                                                "jsonb", "date", "timestamptz"};
  return kNames[static_cast<size_t>(target)];
}

LangError cannot_cast(const GqlValue& value, GqlCastType target) {
  return LangError::sql(fmt::format("cannot cast {} to {}", GqlValue::kind_name(value.kind()), cast_target_name(target)),
                        "42846");
}

LangResult<int64_t> float_to_bigint(double x) {
  const double r = std::round(x);  // halves away from zero
  // The bounds differ because -2^63 is a bigint and 2^63 is not. NaN compares false with both, so
  // it needs its own test; converting such a double would be undefined.
  if (std::isnan(r) || r < -0x1p63 || r >= 0x1p63) return std::unexpected(bigint_out_of_range());
  return static_cast<int64_t>(r);
}

// An optional sign and ASCII digits, after Unicode white space is trimmed.
LangResult<int64_t> text_to_bigint(const std::string& input) {
  // Trimming and sign removal work on the view `t`; errors quote the untouched `input`.
  std::string_view t = unicode::trim_white_space(input);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Catches blank input and a lone sign, which the loop below would read as 0.
  if (t.empty()) return std::unexpected(invalid_input_syntax("bigint", input));
  // Accumulated as a negative number, whose range holds the minimum.
  int64_t acc = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::unexpected(invalid_input_syntax("bigint", input));
    // "42" runs 0, -4, -42 and is negated at the end. Either step may overflow, and both report it
    // as bad syntax.
    if (__builtin_mul_overflow(acc, 10, &acc) || __builtin_sub_overflow(acc, c - '0', &acc)) {
      return std::unexpected(invalid_input_syntax("bigint", input));
    }
  }
  if (negative) return acc;
  // "9223372036854775808" without a minus accumulates to the minimum, which has no positive
  // counterpart; with a minus it has already been returned.
  if (acc == std::numeric_limits<int64_t>::min()) return std::unexpected(invalid_input_syntax("bigint", input));
  return -acc;
}

// `word` must be lower case, since only `text` is folded.
bool equals_word(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters: std::tolower is undefined for a negative char, which a UTF-8 byte can be.
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

// Digits with an optional point (at least one digit), then an optional
// exponent with an optional sign.
bool is_decimal_literal(std::string_view t) {
  // `digits` counts both sides of the point, so "5." and ".5" pass and "." alone does not.
  size_t i = 0, digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const size_t exponent_start = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    // An exponent mark needs digits: "1e" and "1e+" are refused.
    if (i == exponent_start) return false;
  }
  // Anything left over refuses the whole text, as in "1x" or "0x10".
  return i == t.size();
}

// Takes the sign off first, reads the magnitude, then puts the sign back. std::from_chars would
// refuse a leading `+`.
LangResult<double> text_to_double(const std::string& input) {
  std::string_view t = unicode::trim_white_space(input);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  double x = 0;
  // Only these spelled words are taken; is_decimal_literal keeps other forms from reaching
  // from_chars.
  if (equals_word(t, "inf") || equals_word(t, "infinity")) {
    x = std::numeric_limits<double>::infinity();
  } else if (equals_word(t, "nan")) {
    x = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal_literal(t)) {
    const auto r = std::from_chars(t.data(), t.data() + t.size(), x, std::chars_format::general);
    // from_chars leaves x unchanged here and does not tell too large from too small. strtod does:
    // "1e400" becomes infinity and "1e-400" becomes 0. The copy supplies the terminating NUL that
    // a view lacks.
    if (r.ec == std::errc::result_out_of_range) {
      // Past either end of the doubles: the magnitude alone decides.
      const double rough = std::strtod(std::string(t).c_str(), nullptr);
      x = std::fabs(rough) >= 1 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else {
    return std::unexpected(invalid_input_syntax("double precision", input));
  }
  // Negating the double rather than the text keeps "-0" as -0 and turns "-inf" into negative
  // infinity.
  return negative ? -x : x;
}

// Rounds down to the start of the UTC day.
LangResult<int64_t> midnight_of(int64_t instant) {
  // Below this limit the day's midnight lies under the int64 minimum, so the multiplication would
  // overflow.
  if (instant < kEarliestMidnight) return std::unexpected(LangError::sql("date out of range", "22008"));
  // Floor, not truncation: an instant of -1 belongs to the day before zero, and truncating would
  // move it forward to 0.
  return value::floor_div(instant, value::kMicrosPerDay) * value::kMicrosPerDay;
}

LangResult<int64_t> text_to_instant(const std::string& input) {
  auto t = value::parse_timestamp(input);
  if (!t) return std::unexpected(LangError::with_sqlstate(std::move(t.error()), "22007"));
  return *t;
}

// Turns a converter's result into a GqlValue through `make`, or passes its error on, so that each
// cast rule fits on one line.
template <typename T, typename F>
LangResult<GqlValue> wrap(LangResult<T> r, F make) {
  if (!r) return std::unexpected(std::move(r.error()));
  return make(*r);
}

// `value` must be Text; gql_cast checks that before calling.
LangResult<GqlValue> cast_text_value(const GqlValue& value, GqlCastType target) {
  const std::string& text = value.as_text();
  switch (target) {
    case GqlCastType::Text: return value;
    case GqlCastType::BigInt: return wrap(text_to_bigint(text), GqlValue::integer);
    case GqlCastType::DoublePrecision: return wrap(text_to_double(text), GqlValue::floating);
    case GqlCastType::Boolean: {
      auto b = value::parse_bool_text(text);
      if (!b) return std::unexpected(invalid_input_syntax("boolean", text));
      return GqlValue::boolean(*b);
    }
    case GqlCastType::Jsonb: {
      auto json = json::parse_json(text);
      if (!json) return std::unexpected(invalid_input_syntax("json", text));
      return GqlValue::json(std::move(*json));
    }
    case GqlCastType::Date: {
      auto t = text_to_instant(text);
      if (!t) return std::unexpected(std::move(t.error()));
      // A date is an Int holding its midnight, so a time of day in the text is dropped.
      return wrap(midnight_of(*t), GqlValue::integer);
    }
    case GqlCastType::TimestampTz: return wrap(text_to_instant(text), GqlValue::integer);
  }
  return std::unexpected(cannot_cast(value, target));
}

}  // namespace

// Each kind's block returns when it has a rule for the target; every other pair, such as Bool to
// double precision or Json to text, falls through to the error at the end.
LangResult<GqlValue> gql_cast(const GqlValue& value, GqlCastType target) {
  const Kind kind = value.kind();
  if (kind == Kind::Text) return cast_text_value(value, target);
  if (kind == Kind::Json && target == GqlCastType::Jsonb) return value;
  if (kind == Kind::Bool) {
    if (target == GqlCastType::Text) return GqlValue::text(value.as_bool() ? "true" : "false");
    if (target == GqlCastType::BigInt) return GqlValue::integer(value.as_bool() ? 1 : 0);
    if (target == GqlCastType::Boolean) return value;
  }
  if (kind == Kind::Int) {
    const int64_t x = value.as_int();
    switch (target) {
      // Dereferenced unchecked because gql_value_text has a case for Int and fails only for kinds
      // without one; the same holds for Float below.
      case GqlCastType::Text: return GqlValue::text(*gql_value_text(value, "CAST"));
      case GqlCastType::BigInt:
      // An instant is already carried as an Int of microseconds, so nothing changes.
      case GqlCastType::TimestampTz: return value;
      // Past 2^53 the nearest double is taken, so the cast may round.
      case GqlCastType::DoublePrecision: return GqlValue::floating(static_cast<double>(x));
      case GqlCastType::Boolean: return GqlValue::boolean(x != 0);
      // The Int is read as microseconds: 90000000000, or 25 hours, becomes 86400000000.
      case GqlCastType::Date: return wrap(midnight_of(x), GqlValue::integer);
      case GqlCastType::Jsonb: break;
    }
  }
  if (kind == Kind::Float) {
    switch (target) {
      case GqlCastType::Text: return GqlValue::text(*gql_value_text(value, "CAST"));
      case GqlCastType::BigInt: return wrap(float_to_bigint(value.as_float()), GqlValue::integer);
      case GqlCastType::DoublePrecision: return value;
      // A Float has no cast to boolean, jsonb, date or timestamptz.
      default: break;
    }
  }
  return std::unexpected(cannot_cast(value, target));
}

}  // namespace dravino::lang::gql

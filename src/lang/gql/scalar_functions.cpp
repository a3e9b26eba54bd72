/*
 * Evaluates the scalar functions and holds the text conversion that the casts and `||` share.
 * gql_scalar_call first sends the numeric functions, SUBSTRING and CONCAT to helpers that check
 * their own arguments. What remains works on the text form of the first argument, so a number or
 * Bool is accepted there: LENGTH of 123 is 3. Arguments are indexed without a count check, so the
 * caller must pass as many as the function needs.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"
#include "lang/gql/scalar.h"
#include "lang/pgcrypto/pgcrypto.h"
#include "lang/value/row_value_convert.h"
#include "lang/value/text_functions.h"

namespace dravino::lang::gql {

using Kind = GqlValue::Kind;

namespace {

LangError wrong_argument(std::string_view function, std::string_view wanted, const GqlValue& value) {
  return LangError::sql(fmt::format("{} takes {} and was given {}", function, wanted, GqlValue::kind_name(value.kind())),
                        "42804");
}

// Widens an Int to the nearest double, so the functions built on it compute in doubles throughout.
LangResult<double> number_argument(std::string_view function, const GqlValue& value) {
  if (value.kind() == Kind::Int) return static_cast<double>(value.as_int());
  if (value.kind() == Kind::Float) return value.as_float();
  return std::unexpected(wrong_argument(function, "a number", value));
}

// Kept apart from numeric_call so that an Int stays an exact Int instead of passing through a
// double.
LangResult<GqlValue> abs_of(const GqlValue& value) {
  if (value.kind() == Kind::Int) {
    const int64_t x = value.as_int();
    // The minimum has no positive counterpart in 64 bits, and negating it would be undefined.
    if (x == std::numeric_limits<int64_t>::min()) return std::unexpected(bigint_out_of_range());
    return GqlValue::integer(x < 0 ? -x : x);
  }
  if (value.kind() == Kind::Float) return GqlValue::floating(std::fabs(value.as_float()));
  return std::unexpected(wrong_argument("ABS", "a number", value));
}

// Reads args[0] for every function and args[1] for Power alone.
LangResult<GqlValue> numeric_call(GqlScalarFn function, std::span<const GqlValue> args) {
  auto x = number_argument(function.name(), args[0]);
  if (!x) return std::unexpected(std::move(x.error()));
  switch (function.code) {
    case GqlScalarFn::Sqrt:
      // NaN is not below 0, so it passes and comes back as NaN.
      if (*x < 0) return std::unexpected(LangError::sql("cannot take square root of a negative number", "2201F"));
      return GqlValue::floating(std::sqrt(*x));
    case GqlScalarFn::Power: {
      auto y = number_argument(function.name(), args[1]);
      if (!y) return std::unexpected(std::move(y.error()));
      // The same routine as the `^` operator, so both fail on the same operands.
      auto z = gql_power(*x, *y);
      if (!z) return std::unexpected(std::move(z.error()));
      return GqlValue::floating(*z);
    }
    case GqlScalarFn::Exp: {
      const double z = std::exp(*x);
      // EXP of 710 overflows and fails; EXP of infinity is infinity, since the operand was not
      // finite.
      if (std::isinf(z) && std::isfinite(*x)) {
        return std::unexpected(LangError::sql("value out of range: overflow", "22003"));
      }
      return GqlValue::floating(z);
    }
    // gql_scalar_call sends only Sqrt, Power, Exp and Ln here, so the default can stand for Ln.
    default:  // Ln
      // Tested first because std::log(0) would return negative infinity rather than fail.
      if (*x == 0) return std::unexpected(LangError::sql("cannot take logarithm of zero", "2201E"));
      if (*x < 0) return std::unexpected(LangError::sql("cannot take logarithm of a negative number", "2201E"));
      return GqlValue::floating(std::log(*x));
  }
}

// Strips U+0020 only; tabs and line breaks stay.
std::string_view trim_spaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  // Empty or all-space text ends here, since substr with npos as its start would throw. For " ab "
  // the ends are 1 and 2, which gives a length of 2.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The length is checked before the text and the start, so its error is the one reported when
// several arguments are wrong. With two arguments `count` stays empty.
LangResult<GqlValue> substring_call(std::span<const GqlValue> args) {
  std::optional<int64_t> count;
  if (args.size() == 3) {
    auto c = whole_number_argument(args[2]);
    if (!c) return std::unexpected(std::move(c.error()));
    count = *c;
  }
  auto text = gql_value_text(args[0], "SUBSTRING");
  if (!text) return std::unexpected(std::move(text.error()));
  auto start = whole_number_argument(args[1]);
  if (!start) return std::unexpected(std::move(start.error()));
  auto out = value::substring_chars(*text, *start, count);
  if (!out) return std::unexpected(LangError::with_sqlstate(std::move(out.error()), "22011"));
  return GqlValue::text(std::move(*out));
}

LangResult<GqlValue> concat_call(std::span<const GqlValue> args) {
  std::string out;
  for (const GqlValue& arg : args) {
    // The text conversion has no case for NULL and would fail on it. If every argument is NULL,
    // the result is empty text, not NULL.
    if (arg.is_null()) continue;
    auto text = gql_value_text(arg, "CONCAT");
    if (!text) return std::unexpected(std::move(text.error()));
    out += *text;
  }
  return GqlValue::text(std::move(out));
}

}  // namespace

LangError invalid_input_syntax(std::string_view type, std::string_view input) {
  return LangError::sql(fmt::format("invalid input syntax for type {}: \"{}\"", type, input), "22P02");
}

// `function` serves only to name the caller in the error.
LangResult<std::string> gql_value_text(const GqlValue& value, std::string_view function) {
  switch (value.kind()) {
    case Kind::Bool: return std::string(value.as_bool() ? "true" : "false");
    case Kind::Int: return pgcrypto::int_to_text(value.as_int());
    case Kind::Float: return value::float_text(value.as_float());
    case Kind::Text: return value.as_text();
    default: return std::unexpected(wrong_argument(function, "text", value));
  }
}

LangResult<int64_t> whole_number_argument(const GqlValue& value) {
  if (value.kind() == Kind::Int) return value.as_int();
  if (value.kind() == Kind::Float) {
    const double x = value.as_float();
    // isfinite is needed beside the fraction test, because trunc of infinity equals infinity. 2.0
    // passes as 2; 2.5 is refused.
    if (std::isfinite(x) && x == std::trunc(x)) {
      // Doubles at or past the bounds are clamped before the cast, which would be undefined from
      // 2^63 up: 1e300 becomes the int64 maximum.
      if (x >= 0x1p63) return std::numeric_limits<int64_t>::max();
      if (x <= -0x1p63) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(x);
    }
  }
  return std::unexpected(wrong_argument("SUBSTRING", "a whole number", value));
}

LangResult<GqlValue> gql_scalar_call(GqlScalarFn function, std::span<const GqlValue> args) {
  switch (function.code) {
    case GqlScalarFn::Abs: return abs_of(args[0]);
    case GqlScalarFn::Sqrt:
    case GqlScalarFn::Power:
    case GqlScalarFn::Exp:
    case GqlScalarFn::Ln: return numeric_call(function, args);
    case GqlScalarFn::Substring: return substring_call(args);
    case GqlScalarFn::Concat: return concat_call(args);
    // The text functions leave the switch here, to share one conversion of their argument below.
    default: break;
  }
  auto text = gql_value_text(args[0], function.name());
  if (!text) return std::unexpected(std::move(text.error()));
  switch (function.code) {
    case GqlScalarFn::Lower: return GqlValue::text(unicode::lower_text(*text, true));
    case GqlScalarFn::Upper: return GqlValue::text(unicode::upper_text(*text));
    case GqlScalarFn::Trim: return GqlValue::text(std::string(trim_spaces(*text)));
    default: return GqlValue::integer(static_cast<int64_t>(unicode::char_count(*text)));  // Length
  }
}

}  // namespace dravino::lang::gql

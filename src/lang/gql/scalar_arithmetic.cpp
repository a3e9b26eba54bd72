/*
 * Computes arithmetic, `||` and unary minus on GQL values, with each failure returned as an error
 * value. gql_arithmetic chooses by the operand kinds: two Ints stay in overflow-checked 64-bit
 * arithmetic, a pair with a Float is computed in doubles, and other kinds are refused. Both paths
 * hand exponentiation to gql_power, so `^` yields a Float even for two Ints. In doubles, an
 * infinity is an error only when both operands were finite; one that came in with an operand may
 * pass through.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "lang/gql/scalar.h"

namespace dravino::lang::gql {

using Kind = GqlValue::Kind;

namespace {

// The one int64 whose negation does not fit: 2^63 is one past the maximum. Division and unary
// minus both test for it.
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

// Indexed by the enumerator's value, so the symbols must stand in the order GqlArithOp declares
// them.
std::string_view arith_symbol(GqlArithOp op) {
  static constexpr std::string_view kSymbols[] = {"+", "-", "*", "/", "%", "^"};
  return kSymbols[static_cast<size_t>(op)];
}

LangError division_by_zero() { return LangError::sql("division by zero", "22012"); }
LangError float_overflow() { return LangError::sql("value out of range: overflow", "22003"); }

LangResult<GqlValue> integer_arithmetic(GqlArithOp op, int64_t a, int64_t b) {
  int64_t out = 0;
  switch (op) {
    case GqlArithOp::Add:
      // The builtin reports overflow instead of running into the undefined behaviour of signed
      // `+`; `out` is used only when it returns false.
      if (__builtin_add_overflow(a, b, &out)) return std::unexpected(bigint_out_of_range());
      return GqlValue::integer(out);
    case GqlArithOp::Sub:
      if (__builtin_sub_overflow(a, b, &out)) return std::unexpected(bigint_out_of_range());
      return GqlValue::integer(out);
    case GqlArithOp::Mul:
      if (__builtin_mul_overflow(a, b, &out)) return std::unexpected(bigint_out_of_range());
      return GqlValue::integer(out);
    case GqlArithOp::Div:
      if (b == 0) return std::unexpected(division_by_zero());
      // The quotient would be 2^63, and the C++ division itself is undefined for this pair.
      if (a == kMinInt && b == -1) return std::unexpected(bigint_out_of_range());
      // Truncates toward zero: -7 / 2 is -3.
      return GqlValue::integer(a / b);
    case GqlArithOp::Mod:
      if (b == 0) return std::unexpected(division_by_zero());
      // Any number modulo -1 is 0, but kMinInt % -1 is undefined in C++, so it is never evaluated.
      // Otherwise the sign follows the dividend: -7 % 2 is -1.
      return GqlValue::integer(b == -1 ? 0 : a % b);
    case GqlArithOp::Pow: {
      // Whole operands: only the zero-base and overflow checks can apply.
      auto z = gql_power(static_cast<double>(a), static_cast<double>(b));
      if (!z) return std::unexpected(std::move(z.error()));
      // Stays a Float even when whole: 2 ^ 3 gives 8 as a Float.
      return GqlValue::floating(*z);
    }
  }
  return std::unexpected(bigint_out_of_range());
}

LangResult<GqlValue> float_arithmetic(GqlArithOp op, double a, double b) {
  double z = 0;
  switch (op) {
    case GqlArithOp::Add: z = a + b; break;
    case GqlArithOp::Sub: z = a - b; break;
    case GqlArithOp::Mul: z = a * b; break;
    case GqlArithOp::Div:
      // Also true for -0.0, so no zero divisor reaches the IEEE division that would give an
      // infinity or NaN.
      if (b == 0) return std::unexpected(division_by_zero());
      z = a / b;
      break;
    case GqlArithOp::Mod:
      if (b == 0) return std::unexpected(division_by_zero());
      // The sign follows the dividend, as for Ints: -7.5 % 2 is -1.5.
      z = std::fmod(a, b);
      break;
    case GqlArithOp::Pow: {
      auto p = gql_power(a, b);
      if (!p) return std::unexpected(std::move(p.error()));
      z = *p;
      break;
    }
  }
  // 1e308 * 10 fails here, while infinity + 1 stays infinity. A result too small for a double is
  // not an error.
  if (std::isinf(z) && std::isfinite(a) && std::isfinite(b)) return std::unexpected(float_overflow());
  return GqlValue::floating(z);
}

bool is_number(const GqlValue& v) { return v.kind() == Kind::Int || v.kind() == Kind::Float; }
// Call only after is_number, since every kind but Int is read as a Float. Ints past 2^53 may
// round: 2^53 + 1 becomes 2^53.
double as_double(const GqlValue& v) { return v.kind() == Kind::Int ? static_cast<double>(v.as_int()) : v.as_float(); }

}  // namespace

LangResult<double> gql_power(double x, double y) {
  if (x == 0 && y < 0) return std::unexpected(LangError::sql("zero raised to a negative power is undefined", "2201F"));
  // -8 raised to 0.5 is refused; -2 raised to 3 passes and gives -8.
  if (x < 0 && y - std::trunc(y) != 0) {
    return std::unexpected(
        LangError::sql("a negative number raised to a non-integer power yields a complex result", "2201F"));
  }
  const double z = std::pow(x, y);
  if (std::isinf(z) && std::isfinite(x) && std::isfinite(y)) return std::unexpected(float_overflow());
  return z;
}

// The Int pair must be tested first: is_number accepts Ints too, and the double path would round
// large ones.
LangResult<GqlValue> gql_arithmetic(GqlArithOp op, const GqlValue& left, const GqlValue& right) {
  if (left.kind() == Kind::Int && right.kind() == Kind::Int) {
    return integer_arithmetic(op, left.as_int(), right.as_int());
  }
  if (is_number(left) && is_number(right)) return float_arithmetic(op, as_double(left), as_double(right));
  return std::unexpected(LangError::sql(fmt::format("{} {} {} is not defined: arithmetic takes numbers",
                                                    GqlValue::kind_name(left.kind()), arith_symbol(op),
                                                    GqlValue::kind_name(right.kind())),
                                        "42804"));
}

// Both sides go through their text form, so 1 || 'a' is '1a'. The left side's error wins when both
// fail.
LangResult<GqlValue> gql_text_concat(const GqlValue& left, const GqlValue& right) {
  auto a = gql_value_text(left, "||");
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = gql_value_text(right, "||");
  if (!b) return std::unexpected(std::move(b.error()));
  return GqlValue::text(*a + *b);
}

LangResult<GqlValue> gql_negate(const GqlValue& value) {
  if (value.kind() == Kind::Int) {
    if (value.as_int() == kMinInt) return std::unexpected(bigint_out_of_range());
    return GqlValue::integer(-value.as_int());
  }
  // No range check is needed: negating a double only flips its sign, and 0 becomes -0.
  if (value.kind() == Kind::Float) return GqlValue::floating(-value.as_float());
  return std::unexpected(LangError::sql(
      fmt::format("-{} is not defined: unary minus takes a number", GqlValue::kind_name(value.kind())), "42804"));
}

}  // namespace dravino::lang::gql

/*
 * Gives scalars their single order and converts them between the owned form, the borrowed column
 * form and decoded JSON fields. The comparison first ranks the kinds and looks at the contents
 * only within one rank, where Int and Real meet and are compared without rounding either. Group
 * keys and MIN or MAX inputs depend on the conversions agreeing, so a value must come out alike
 * from a column and from JSON.
 */
#include "core/engine/query/aggregate/scalar_value.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace dravino::engine::query::aggregate {
namespace {

using Ord = std::weak_ordering;

// Depends on the order of the variant's alternatives. Int and Real share a rank so that they are
// compared by number and not by kind.
int value_rank(const ScalarValue& v) {
  switch (v.value.index()) {
    case 0: return 0;  // Null
    case 1: return 1;  // Bool
    case 2:            // Int
    case 3: return 2;  // Real
    default: return 3;  // Text
  }
}

// Written as 2^63 because that is exact as a double, while the greatest int64, one less, is not
// and would round up to it.
constexpr double kTwo63 = 9223372036854775808.0;

// An Int against a Real by exact value: a NaN lies beyond every number on
// the side of its sign.
Ord int_real_order(int64_t i, double f) {
  if (std::isnan(f)) return std::signbit(f) ? Ord::greater : Ord::less;
  // The bounds are uneven on purpose: 2^63 lies above every Int, while -2^63 is itself an Int and
  // must go on to the exact comparison.
  if (f >= kTwo63) return Ord::less;
  if (f < -kTwo63) return Ord::greater;
  // |f| < 2^63 here, so its integral part fits an int64.
  const double whole = std::trunc(f);
  const auto t = static_cast<int64_t>(whole);
  // Comparing whole parts avoids turning the Int into a double, which would make 2^53 + 1 equal to
  // 2^53. The fraction decides only a tie: -3 against -3.5 has whole part -3 on both sides, the
  // Real lies below it, and the Int is greater.
  if (i != t) return i <=> t;
  if (f > whole) return Ord::less;
  if (f < whole) return Ord::greater;
  return Ord::equivalent;
}

}  // namespace

bool is_real_zero(const ScalarValue& value) {
  const double* real = std::get_if<double>(&value.value);
  return real != nullptr && *real == 0.0;
}

std::weak_ordering numeric_order(double a, double b) {
  // Without this the bit order below would put -0.0 before +0.0 and split one group key in two.
  if (a == 0.0 && b == 0.0) return Ord::equivalent;
  const auto key = [](double d) {
    const auto bits = std::bit_cast<int64_t>(d);
    // Negative doubles grow in magnitude as their bits grow, so the 63 bits below the sign are
    // flipped to reverse them. As raw signed integers -1.0 comes before -2.0; after the flip -2.0
    // comes first.
    return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
  };
  return key(a) <=> key(b);
}

std::weak_ordering compare_scalar_values(const ScalarValue& a, const ScalarValue& b) {
  const int ra = value_rank(a);
  const int rb = value_rank(b);
  if (ra != rb) return ra <=> rb;
  const auto& x = a.value;
  const auto& y = b.value;
  switch (ra) {
    case 0: return Ord::equivalent;
    case 1: return std::get<bool>(x) <=> std::get<bool>(y);
    case 3: {
      const std::string& s = std::get<std::string>(x);
      const std::string& t = std::get<std::string>(y);
      // std::string compares its chars as unsigned bytes, then by length.
      const int c = s.compare(t);
      return c <=> 0;
    }
    default: break;
  }
  const auto* xi = std::get_if<int64_t>(&x);
  const auto* yi = std::get_if<int64_t>(&y);
  if (xi && yi) return *xi <=> *yi;
  if (xi) return int_real_order(*xi, std::get<double>(y));
  // Comparing 0 with an ordering reverses it, so the Real on the left reuses the Int-first
  // comparison.
  if (yi) return 0 <=> int_real_order(*yi, std::get<double>(x));
  return numeric_order(std::get<double>(x), std::get<double>(y));
}

ScalarValue scalar_value_of(const store::ScalarField& field) {
  return std::visit(
      [](const auto& v) -> ScalarValue {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, store::MissingField> || std::is_same_v<V, store::NullField>) {
          return ScalarValue{ScalarValue::Null{}};
        } else if constexpr (std::is_same_v<V, std::string_view>) {
          return ScalarValue{std::string(v)};
        } else {
          return ScalarValue{v};
        }
      },
      field);
}

store::ScalarField scalar_field_of(const ScalarValue& value) {
  return std::visit(
      [](const auto& v) -> store::ScalarField {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ScalarValue::Null>) {
          return store::NullField{};
        } else if constexpr (std::is_same_v<V, std::string>) {
          // The view points into `value`, which must outlive the returned field and stay unchanged
          // meanwhile.
          return std::string_view(v);
        } else {
          return v;
        }
      },
      value.value);
}

Result<ScalarValue> scalar_value_from_field(const store::FieldValue& field) {
  if (std::holds_alternative<store::MissingField>(field) || std::holds_alternative<store::NullField>(field)) {
    return ScalarValue{ScalarValue::Null{}};
  }
  const auto* json = std::get_if<JsonValue>(&field);
  if (json == nullptr) return std::unexpected(Error::invalid_input("an aggregate input is a vector, not a scalar"));
  switch (json->type()) {
    case JsonValue::value_t::null: return ScalarValue{ScalarValue::Null{}};
    case JsonValue::value_t::boolean: return ScalarValue{json->get<bool>()};
    case JsonValue::value_t::string: return ScalarValue{json->get<std::string>()};
    case JsonValue::value_t::number_integer: return ScalarValue{json->get<int64_t>()};
    case JsonValue::value_t::number_unsigned: {
      const auto u = json->get<uint64_t>();
      // 9223372036854775807 stays an Int; 9223372036854775808 becomes the Real 2^63.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return ScalarValue{static_cast<int64_t>(u)};
      return ScalarValue{static_cast<double>(u)};
    }
    case JsonValue::value_t::number_float: return ScalarValue{json->get<double>()};
    case JsonValue::value_t::array:
    case JsonValue::value_t::object:
      return std::unexpected(
          Error::invalid_input("an aggregate input must be a scalar field, not an array or an object"));
    default: return std::unexpected(Error::invalid_input("an aggregate input is a vector, not a scalar"));
  }
}

}  // namespace dravino::engine::query::aggregate

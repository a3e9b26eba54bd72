// The one order of scalar values and the conversion of row fields.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/engine/query/aggregate/scalar_value.h"

namespace dravino::engine::query::aggregate {
namespace {

ScalarValue sv_null() { return ScalarValue{ScalarValue::Null{}}; }
ScalarValue sv_int(int64_t v) { return ScalarValue{v}; }
ScalarValue sv_real(double v) { return ScalarValue{v}; }
ScalarValue sv_text(std::string v) { return ScalarValue{std::move(v)}; }
ScalarValue sv_bool(bool v) { return ScalarValue{v}; }

// Gives the ordering as a number, so the expected result of a swapped pair is simply its negation.
int sign_of(std::weak_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

TEST(ScalarValueOrder, PairsCompareAsTheOrderSays) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    ScalarValue a, b;
    int expected;
  };
  // The kinds rank as Null, Bool, numbers, Text, whatever the values: even an empty Text comes
  // after NaN. Among numbers, NaNs sit at the ends by sign, and an Int is compared with a Real
  // exactly. Casting to double would fail here: 2^53 + 1 would round to 2^53 and the largest Int
  // to 2^63, and both pairs would look equal.
  const Case cases[] = {
      {"null equals null", sv_null(), sv_null(), 0},
      {"null before false", sv_null(), sv_bool(false), -1},
      {"false before true", sv_bool(false), sv_bool(true), -1},
      {"a bool before every number", sv_bool(true), sv_int(std::numeric_limits<int64_t>::min()), -1},
      {"a bool before -inf", sv_bool(true), sv_real(-inf), -1},
      {"text after every number", sv_text(""), sv_real(nan), 1},
      {"-0.0 equals +0.0", sv_real(-0.0), sv_real(0.0), 0},
      {"+inf before +NaN", sv_real(inf), sv_real(nan), -1},
      {"-NaN before -inf", sv_real(-nan), sv_real(-inf), -1},
      {"1.5 before Int 2", sv_real(1.5), sv_int(2), -1},
      {"Int 3 equals 3.0", sv_int(3), sv_real(3.0), 0},
      {"Int 0 equals +0.0", sv_int(0), sv_real(0.0), 0},
      {"Int 0 equals -0.0", sv_int(0), sv_real(-0.0), 0},
      {"Int -1 before -0.0", sv_int(-1), sv_real(-0.0), -1},
      {"2^53 + 1 after Real 2^53", sv_int(9007199254740993), sv_real(9007199254740992.0), 1},
      {"2^53 equals Real 2^53", sv_int(9007199254740992), sv_real(9007199254740992.0), 0},
      {"Int max before Real 2^63", sv_int(std::numeric_limits<int64_t>::max()), sv_real(9223372036854775808.0), -1},
      {"Int min equals Real -2^63", sv_int(std::numeric_limits<int64_t>::min()), sv_real(-9223372036854775808.0), 0},
      {"-1.5 before Int -1", sv_real(-1.5), sv_int(-1), -1},
      {"an Int before +NaN", sv_int(std::numeric_limits<int64_t>::max()), sv_real(nan), -1},
      {"an Int after -NaN", sv_int(std::numeric_limits<int64_t>::min()), sv_real(-nan), 1},
      {"b after ab", sv_text("b"), sv_text("ab"), 1},
      {"a prefix first", sv_text("ab"), sv_text("abc"), -1},
      {"bytes unsigned", sv_text("\x7f"), sv_text("\xc3\xa9"), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign_of(compare_scalar_values(c.a, c.b)), c.expected) << c.what;
    // Tries each pair the other way round too, since Int against Real and Real against Int may
    // take different paths.
    EXPECT_EQ(sign_of(compare_scalar_values(c.b, c.a)), -c.expected) << c.what << " (swapped)";
  }
}

// The Int and Real order must be transitive for the group table and the
// sorts: Int 2^53 + 1 may not equal a Real that equals Int 2^53.
TEST(ScalarValueOrder, IntAndRealNeighboursStayTransitive) {
  // Doubles near 2^53 are 2 apart above it, so 2^53 + 1 has no Real of its own and lies strictly
  // between the two Reals here. Each of those Reals has an Int equal to it.
  const ScalarValue values[] = {sv_int(9007199254740992), sv_real(9007199254740992.0), sv_int(9007199254740993),
                                sv_real(9007199254740994.0), sv_int(9007199254740994)};
  // Walks all 125 triples, repeated values included, so each value takes every place in the chain.
  for (const auto& a : values) {
    for (const auto& b : values) {
      for (const auto& c : values) {
        const int ab = sign_of(compare_scalar_values(a, b));
        const int bc = sign_of(compare_scalar_values(b, c));
        const int ac = sign_of(compare_scalar_values(a, c));
        // Equality must carry over, or the group a value joins would depend on which key came
        // first.
        if (ab == 0 && bc == 0) {
          EXPECT_EQ(ac, 0);
        }
        // A smaller value must stay smaller past an equal one; sorting relies on this, as a
        // comparison that breaks it has undefined results.
        if (ab < 0 && bc <= 0) {
          EXPECT_EQ(ac, -1);
        }
      }
    }
  }
}

TEST(ScalarValueFromField, ConvertsScalarsAndRefusesTheRest) {
  // A missing field, a stored null and a JSON null all become the same Null, so an aggregate
  // treats them alike.
  EXPECT_EQ(*scalar_value_from_field(store::MissingField{}), sv_null());
  EXPECT_EQ(*scalar_value_from_field(store::NullField{}), sv_null());
  EXPECT_EQ(*scalar_value_from_field(JsonValue(nullptr)), sv_null());
  EXPECT_EQ(*scalar_value_from_field(JsonValue(true)), sv_bool(true));
  EXPECT_EQ(*scalar_value_from_field(JsonValue("x")), sv_text("x"));
  EXPECT_EQ(*scalar_value_from_field(JsonValue(int64_t{-4})), sv_int(-4));
  // An unsigned number becomes an Int as long as it fits, up to 2^63 - 1.
  EXPECT_EQ(*scalar_value_from_field(JsonValue(uint64_t{9223372036854775807u})),
            sv_int(std::numeric_limits<int64_t>::max()));
  // One more no longer fits an Int, so it becomes a Real instead of wrapping to a negative number.
  // 2^63 is a power of two, so nothing is lost here.
  EXPECT_EQ(*scalar_value_from_field(JsonValue(uint64_t{9223372036854775808u})), sv_real(9223372036854775808.0));
  EXPECT_EQ(*scalar_value_from_field(JsonValue(2.5)), sv_real(2.5));
  for (const char* text : {"[1]", "{\"a\": 1}"}) {
    auto v = scalar_value_from_field(JsonValue::parse(text));
    // Stops before error() is called, which is not allowed on a result that holds a value.
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "an aggregate input must be a scalar field, not an array or an object");
  }
  // A vector is refused with its own message, different from the one for arrays and objects.
  auto vector = scalar_value_from_field(store::VectorField{1, 3});
  ASSERT_FALSE(vector.has_value());
  EXPECT_EQ(vector.error().message(), "an aggregate input is a vector, not a scalar");
}

}  // namespace
}  // namespace dravino::engine::query::aggregate

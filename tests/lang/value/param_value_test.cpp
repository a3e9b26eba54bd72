// Statement parameters as read from JSON, with their debug text, and the
// pgvector text form of a vector.
#include "lang/value/param_value.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lang/debug_render.h"
#include "lang/value/vector_literal.h"

namespace dravino::lang::value {
namespace {

TEST(ParamValue, ReadFromJsonWithItsDebugText) {
  struct Case {
    std::string_view json;
    std::string_view debug;
  };
  // An integer outside i64 falls back to a double: 9223372036854775807 stays Int, and one more
  // becomes Float. A number written with a point or exponent is Float even when whole. A non-empty
  // array of numbers becomes a Vector, whose elements narrow to float, so 1e300 turns into inf. An
  // empty or mixed array stays Json.
  const Case cases[] = {
      {"null", "Null"},
      {"true", "Bool(true)"},
      {"5", "Int(5)"},
      {"-5", "Int(-5)"},
      {"9223372036854775807", "Int(9223372036854775807)"},
      {"-9223372036854775808", "Int(-9223372036854775808)"},
      {"9223372036854775808", "Float(9.223372036854776e18)"},
      {"18446744073709551615", "Float(1.8446744073709552e19)"},
      {"5.0", "Float(5.0)"},
      {"1e20", "Float(1e20)"},
      {"\"x\\\"\"", "Text(\"x\\\"\")"},
      {"[1, 2.5]", "Vector([1.0, 2.5])"},
      {"[0.1]", "Vector([0.1])"},
      {"[1e300]", "Vector([inf])"},
      {"[]", "Json(Array [])"},
      {"[1, \"a\"]", "Json(Array [Number(1), String(\"a\")])"},
      {"{\"k\": null}", "Json(Object {\"k\": Null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(ParamValue::from_json(JsonValue::parse(c.json))), c.debug) << c.json;
  }
  // 16777217 is 2^24 + 1, which binary32 cannot hold; it lies midway between two floats and rounds
  // to the even one, 16777216.
  EXPECT_EQ(ParamValue::from_json(JsonValue::parse("[16777217]")), ParamValue(std::vector<float>{16777216.0f}));
}

TEST(VectorLiteral, PgvectorTextForm) {
  struct Case {
    std::string_view text;
    std::string_view read;
  };
  // The second column holds the floats joined by spaces, or the error text, so an empty vector
  // expects an empty string. Range is judged on the whole number, not on its exponent: 0.0001e43
  // is 1e39 and exceeds the largest float, 1000e-48 is 1e-45 and survives as the smallest
  // subnormal, and 0.000e999 is still zero. Hexadecimal and `nan(1)`, which strtof would take, are
  // refused.
  const Case cases[] = {
      {"  [1, 2.5 ,-3e2]  ", "1 2.5 -300"},
      {"[]", ""},
      {"[ \t ]", ""},
      {"[+.5, 5., 1E+2, -inf, Infinity]", "0.5 5 100 -inf inf"},
      {"[NaN]", "nan"},
      {"[0.1]", "0.1"},
      {"[1e300, -1e300, 1e-300, 1e400, 0.0001e43, 1000e-48]", "inf -inf 0 inf inf 1e-45"},
      {"[100000000000000000000000000000000000000000e-2, 0.000e999, 0.00000000000000000000000000000000000000000000000000001e60]", "inf 0 10000000"},
      {"[1,2,]", "parameter: vector literal: cannot parse float from empty string"},
      {"[,1]", "parameter: vector literal: cannot parse float from empty string"},
      {"[1,,2]", "parameter: vector literal: cannot parse float from empty string"},
      {"[1;2]", "parameter: vector literal: invalid float literal"},
      {"[.]", "parameter: vector literal: invalid float literal"},
      {"[1e]", "parameter: vector literal: invalid float literal"},
      {"[0x10]", "parameter: vector literal: invalid float literal"},
      {"[nan(1)]", "parameter: vector literal: invalid float literal"},
      {"1,2,3", "parameter: a vector literal is written `[a,b,c]`, as pgvector writes it"},
      {"[1,2", "parameter: a vector literal is written `[a,b,c]`, as pgvector writes it"},
      {"(1,2,3)", "parameter: a vector literal is written `[a,b,c]`, as pgvector writes it"},
      {"[", "parameter: a vector literal is written `[a,b,c]`, as pgvector writes it"},
  };
  for (const auto& c : cases) {
    auto r = parse_vector_literal(c.text);
    // The result is dereferenced on success alone; a refusal is compared through its display text.
    EXPECT_EQ(r ? fmt::format("{}", fmt::join(*r, " ")) : r.error().display(), c.read) << c.text;
  }
  // One rounding, straight to binary32: this decimal lies just above the
  // midpoint of two floats, and rounding through the double would tie down.
  EXPECT_EQ(*parse_vector_literal("[1.00000005960464477539062500001]"), std::vector<float>{1.00000012f});
}

}  // namespace
}  // namespace dravino::lang::value

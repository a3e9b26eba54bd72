// The lanes a GQL value stands for as a vector: vectors, vector-literal
// text and JSON arrays of numbers, and the refusals of everything else.
#include "lang/gql/vector_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravino::lang::gql {
namespace {

using rt_value = engine::query::gql::GqlValue;

// The lanes joined by commas, "none", or the error's display.
std::string vector_value_shown(const rt_value& value) {
  auto lanes = vector_of_value(value);
  if (!lanes) return lanes.error().display();
  if (!*lanes) return "none";
  std::string out;
  for (float lane : **lanes) out += (out.empty() ? "" : ",") + std::to_string(lane);
  return "[" + out + "]";
}

TEST(GqlVectorOfValue, EachKindOfValue) {
  const struct {
    rt_value value;
    const char* expected;
  } cases[] = {
      {rt_value(), "none"},
      {rt_value::vector(std::vector<float>{1.5f, -2.0f}), "[1.500000,-2.000000]"},
      {rt_value::vector(std::vector<float>{}), "[]"},
      {rt_value::text("[3, 4]"), "[3.000000,4.000000]"},
      {rt_value::json(JsonValue::parse("[1, -2, 0.25]")), "[1.000000,-2.000000,0.250000]"},
      {rt_value::json(JsonValue::parse("[]")), "[]"},
      {rt_value::json(JsonValue::parse("[1, \"2\"]")), "a vector holds a non-number (SQLSTATE 42804)"},
      {rt_value::json(JsonValue::parse("{\"a\":1}")),
       "a vector distance takes a vector, not {\"a\":1} (SQLSTATE 42804)"},
      {rt_value::integer(5), "a vector distance takes a vector, not Int(5) (SQLSTATE 42804)"},
  };
  for (const auto& c : cases) EXPECT_EQ(vector_value_shown(c.value), c.expected) << c.value.debug_text();
  // Literal text that does not read fails with the literal's own error.
  EXPECT_FALSE(vector_of_value(rt_value::text("3, 4")).has_value());
}

}  // namespace
}  // namespace dravino::lang::gql

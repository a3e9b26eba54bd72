/*
 * Checks how JSON values and JSON arrays turn into GQL values. Scalars map to their own kind,
 * while arrays and objects are held whole as Json. The second test reads an array as a vector of
 * 32-bit floats, which succeeds only when each member is a number.
 */
#include "core/engine/query/gql/json_conversions.h"

#include <gtest/gtest.h>

#include <limits>

namespace dravino::engine::query::gql {
namespace {

using query::gql::GqlValue;

TEST(JsonConversions, JsonBecomesGqlValues) {
  EXPECT_EQ(json_to_value(nullptr).kind(), GqlValue::Kind::Null);
  EXPECT_TRUE(json_to_value(true).as_bool());
  EXPECT_EQ(json_to_value(uint64_t{INT64_MAX}).as_int(), INT64_MAX);
  EXPECT_EQ(json_to_value(std::numeric_limits<int64_t>::min()).as_int(), std::numeric_limits<int64_t>::min());
  // 2^63 is one more than INT64_MAX, so it becomes a Float; a power of two is exact in a double,
  // which allows the plain equality below.
  const GqlValue big = json_to_value(uint64_t{1} << 63);
  ASSERT_EQ(big.kind(), GqlValue::Kind::Float);
  EXPECT_EQ(big.as_float(), 9223372036854775808.0);
  EXPECT_EQ(json_to_value(2.0).kind(), GqlValue::Kind::Float);
  EXPECT_EQ(json_to_value("x").as_text(), "x");
  const JsonValue array = JsonValue::parse(R"([1,{"a":2}])");
  const GqlValue held = json_to_value(array);
  ASSERT_EQ(held.kind(), GqlValue::Kind::Json);
  EXPECT_TRUE(json::json_values_equal(held.as_json(), array));
  EXPECT_EQ(json_to_value(JsonValue::object()).kind(), GqlValue::Kind::Json);
}

TEST(JsonConversions, ArraysOfNumbersBecomeF32Vectors) {
  auto lanes = [](const char* json) -> std::optional<std::vector<float>> {
    const JsonValue v = JsonValue::parse(json);
    auto vector = json_to_f32_vector(v.get_ref<const JsonValue::array_t&>());
    if (!vector) return std::nullopt;
    return **vector;
  };
  EXPECT_EQ(lanes("[1, 2.5, -3]"), (std::vector<float>{1.0f, 2.5f, -3.0f}));
  // 18446744073709551615 is 2^64 - 1, which a float cannot hold, so it rounds to 2^64.
  EXPECT_EQ(lanes("[0.1, 18446744073709551615]"), (std::vector<float>{0.1f, 18446744073709551616.0f}));
  // An empty array is an empty vector, not a refusal.
  EXPECT_EQ(lanes("[]"), std::vector<float>{});
  EXPECT_EQ(lanes(R"([1, "2"])"), std::nullopt);
  EXPECT_EQ(lanes("[1, null]"), std::nullopt);
  EXPECT_EQ(lanes("[[1]]"), std::nullopt);
}

}  // namespace
}  // namespace dravino::engine::query::gql

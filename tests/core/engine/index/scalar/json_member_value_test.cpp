/*
 * Checks what an index expression derives from a JSON value: the member expression gives a scalar
 * member as text and null for arrays, objects or anything absent, while the lowercase expression
 * changes strings, passes a number through and derives nothing when there is no value.
 */
#include "core/engine/index/scalar/json_member_value.h"

#include <gtest/gtest.h>

namespace dravino::engine::index::scalar {
namespace {

// A null value stands for no stored value and is passed on as a null pointer. "none" means nothing
// was derived, which keeps it apart from a derived JSON null, shown as "null".
std::string derived(const catalog::IndexExpression& e, const char* value) {
  const std::optional<JsonValue> v = value ? std::optional(JsonValue::parse(value)) : std::nullopt;
  const auto out = json_member_value(e, v ? &*v : nullptr);
  return out ? json::render_json(*out) : "none";
}

TEST(JsonMemberValue, DerivesTheIndexedValue) {
  const auto a = catalog::IndexExpression::json_member("a");
  const auto lower = catalog::IndexExpression::lower();
  struct Case {
    const catalog::IndexExpression& expression;
    const char* value;
    const char* result;
  };
  const Case cases[] = {
      {a, R"({"a":1.5})", R"("1.5")"},
      {a, R"({"a":5})", R"("5")"},
      {a, R"({"a":-2e20})", R"("-2e20")"},
      {a, R"({"a":true})", R"("true")"},
      {a, R"({"a":false})", R"("false")"},
      {a, R"({"a":"X y"})", R"("X y")"},
      {a, R"({"a":[1]})", "null"},
      {a, R"({"a":{"b":1}})", "null"},
      {a, R"({"a":null})", "null"},
      {a, R"({"b":1})", "null"},
      {a, R"("a")", "null"},
      {a, nullptr, "null"},
      {lower, R"("ÀB ΟΔΟΣ")", R"("àb οδος")"},  // a final capital sigma becomes ς
      {lower, "7", "7"},
      {lower, nullptr, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(derived(c.expression, c.value), c.result) << (c.value ? c.value : "no value");
}

}  // namespace
}  // namespace dravino::engine::index::scalar

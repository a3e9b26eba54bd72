// Releasing a JSON value takes no memory, so memory that has run out cannot
// end the process inside a destructor: a nested value is released, by its
// end and by assignment over it, while every allocation fails. This program
// replaces the global allocator (operator new, support/allocation_verdict.h),
// so it stands alone.
#include <optional>

#include <gtest/gtest.h>

#include "core/json/json_value.h"
#include "support/allocation_verdict.h"

namespace dravino::json {
namespace {

TEST(JsonRelease, TakesNoMemory) {
  const auto nested = parse_json(R"([{"a":[1,[2,[3,[]]],{"b":"a text too long to be kept inside the string"}]},
                                     {"c":{"d":[{},{"e":null}]}}, "f", [[[[[[["deep"]]]]]]]])");
  ASSERT_TRUE(nested);
  std::optional<JsonValue> ended = *nested;
  JsonValue assigned = *nested;
  JsonValue object = {{"x", *nested}, {"y", {{"z", *nested}}}};

  testing::set_allocation_verdict([] { return true; });
  ended.reset();
  assigned = nullptr;
  object.erase("x");
  object = false;
  testing::set_allocation_verdict(nullptr);
  EXPECT_TRUE(object.is_boolean());
}

}  // namespace
}  // namespace dravino::json

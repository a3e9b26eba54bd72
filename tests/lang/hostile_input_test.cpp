// Deeply nested input on a small stack: the nesting limit answers before the
// recursion can exhaust the stack.
#include <gtest/gtest.h>

#include <string>

#include "lang/parser.h"
#include "support/small_stack.h"

namespace dravino::lang {
namespace {

using testing::on_small_stack;
using testing::repeat;

TEST(HostileInput, DeepNestingFailsWithTheNestingError) {
  const std::string minus_signs = repeat("- ", 100'000) + "1";
  const std::string subqueries =
      repeat("(select v from t where _key = ", 100'000) + "1" + repeat(")", 100'000);
  std::string minus_result, subquery_result, comment_result;
  on_small_stack([&] {
    minus_result = parse_operand(minus_signs).error().text();
    subquery_result = parse_operand(subqueries).error().text();
    comment_result = parse_operand(repeat("-", 100'000)).error().text();
  });
  EXPECT_EQ(minus_result, "statement nests deeper than 32");
  EXPECT_EQ(subquery_result, "statement nests deeper than 32");
  EXPECT_EQ(comment_result, "expected a literal or a parameter, found `end of statement`");
}

}  // namespace
}  // namespace dravino::lang

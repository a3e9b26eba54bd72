// Deeply nested input on a small stack: the nesting limit answers before the
// recursion can exhaust the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/front/parser.h"
#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/operand.h"
#include "support/small_stack.h"

namespace dravino::lang::front {
namespace {

using parse::parse_one;

using sql::parse_operand;

using testing::on_small_stack;
using testing::repeat;

TEST(HostileInput, DeepNestingFailsWithTheNestingError) {
  // The space after each minus matters: two adjacent minus signs would begin a line comment, and
  // the text would hold no nesting at all.
  const std::string minus_signs = repeat("- ", 100'000) + "1";
  const std::string subqueries =
      repeat("(select v from t where _key = ", 100'000) + "1" + repeat(")", 100'000);
  std::string minus_result, subquery_result, comment_result;
  // The long inputs are built before this call; on the small stack the code only parses and copies
  // out the error text, and the comparisons run after it returns.
  on_small_stack([&] {
    minus_result = parse_operand(minus_signs).error().text();
    subquery_result = parse_operand(subqueries).error().text();
    comment_result = parse_operand(repeat("-", 100'000)).error().text();
  });
  EXPECT_EQ(minus_result, "statement nests deeper than 32");
  EXPECT_EQ(subquery_result, "statement nests deeper than 32");
  // With no spaces, the 100,000 dashes are one comment to the end of the text, so the operand
  // parser meets the End token instead of a sign.
  EXPECT_EQ(comment_result, "expected a literal or a parameter, found `end of statement`");
}

// Groups, NOTs, operator chains, casts, calls and nested shapes of the SELECT
// and WHERE grammars: the trees they build are bounded by the same limit.
TEST(HostileInput, DeepSelectAndWhereFailWithTheNestingError) {
  const size_t n = 100'000;
  const std::string texts[] = {
      "SELECT * FROM t WHERE " + repeat("(", n) + "a = 1" + repeat(")", n),
      "SELECT * FROM t WHERE " + repeat("NOT ", n) + "a = 1",
      "SELECT * FROM t ORDER BY a" + repeat(" + a", n),
      "SELECT * FROM t ORDER BY " + repeat("(", n) + "a" + repeat(")", n),
      "SELECT " + repeat("- ", n) + "1 FROM t",
      "SELECT a" + repeat(" || a", n) + " FROM t",
      "SELECT x" + repeat("::date", n) + " FROM t",
      "SELECT x" + repeat("::text", n) + " FROM t",
      "SELECT " + repeat("lower(", n) + "x" + repeat(")", n) + " FROM t",
      "SELECT " + repeat("- ", n) + "1 || a FROM t",
      "SELECT * FROM t WHERE ST_Within(g, " + repeat("ST_SetSRID(", n) + "ST_MakePoint(1, 2)" +
          repeat(", 4326)", n) + ")",
  };
  std::vector<std::string> results;
  on_small_stack([&] {
    for (const std::string& text : texts) {
      auto r = parse_one(text);
      // A text that parses is recorded as "parsed", so results keeps one entry per text and index
      // i below still pairs each result with its input.
      results.push_back(r ? std::string("parsed") : r.error().text());
    }
  });
  for (size_t i = 0; i < results.size(); ++i) {
    // The inputs run to hundreds of thousands of characters, so a failure prints only the first
    // 40, enough to tell the shapes apart.
    EXPECT_EQ(results[i], "statement nests deeper than 32") << texts[i].substr(0, 40);
  }
}

// pgcrypto calls nest inside one another; a deep nest ends in an error.
TEST(HostileInput, DeepCryptoNestingIsAnError) {
  const std::string nest = repeat("crypt(", 100'000) + "'x'" + repeat(")", 100'000);
  const std::string texts[] = {
      "INSERT INTO t VALUES (" + nest + ")",
      "UPDATE t SET a = " + nest + " WHERE _key = 'k'",
      "SELECT " + nest,
  };
  std::vector<std::string> errors;
  on_small_stack([&] {
    for (const std::string& text : texts) {
      auto r = parse_one(text);
      errors.push_back(r ? "parsed" : r.error().display());
    }
  });
  ASSERT_EQ(errors.size(), 3u);
  // The offset shows where the limit bites: the prefix before the nest is 22 bytes and each
  // `crypt(` is 6, so 22 + 32 * 6 = 214 is the start of the 33rd call. The UPDATE prefix is 17
  // bytes, which gives 17 + 192 = 209.
  EXPECT_EQ(errors[0], "syntax error at byte 214: statement nests deeper than 32");
  EXPECT_EQ(errors[1], "syntax error at byte 209: statement nests deeper than 32");
  // In a SELECT list the function is refused by name, so the answer is not the nesting error,
  // however deep the calls go.
  EXPECT_EQ(errors[2], "unsupported: function `CRYPT` is not in QL_CONTRACT §4");
}

}  // namespace
}  // namespace dravino::lang::front

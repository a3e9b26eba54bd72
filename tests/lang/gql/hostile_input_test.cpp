// Deeply nested GQL on a small stack: every recursive form, and every chain
// that deepens the tree one node per step, meets the nesting limit before
// the parser or the tree's walks and release can exhaust the stack.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"
#include "support/small_stack.h"

namespace dravino::lang::gql {
namespace {

using parse::parse_one;

using testing::on_small_stack;
using testing::repeat;

// Builds GQL statements nested or chained 100,000 deep and checks that parse_one refuses them all
// with the same error instead of overflowing the stack. The two helpers wrap a fragment into a
// complete statement, and the test parses the results one by one on a small stack. The depth is
// far beyond the limit of 32, so a form that escaped the check would be likely to crash rather
// than pass unnoticed.
constexpr size_t kDeep = 100'000;

std::string graph_table(std::string_view body) { return fmt::format("SELECT * FROM GRAPH_TABLE (g {})", body); }

std::string where(std::string_view condition) {
  return graph_table(fmt::format("MATCH (n) WHERE {} RETURN n", condition));
}

TEST(GqlHostileInput, DeepNestingFailsWithTheNestingError) {
  // Opening parts are matched by closing ones, so that nesting and not broken syntax is what gets
  // reported. The minus signs are separated by spaces because two adjacent ones would start an SQL
  // comment.
  const std::pair<std::string_view, std::string> cases[] = {
      {"parentheses", where(repeat("(", kDeep) + "x" + repeat(")", kDeep))},
      {"NOT", where(repeat("NOT ", kDeep) + "x")},
      {"unary minus", where(repeat("- ", kDeep) + "x")},
      {"lists", where(repeat("[", kDeep) + repeat("]", kDeep))},
      {"EXISTS in WHERE", where(repeat("EXISTS { MATCH (n) WHERE ", kDeep) + "x" + repeat(" }", kDeep))},
      {"EXISTS in a node", where(repeat("EXISTS { (n WHERE ", kDeep) + "x" + repeat(") }", kDeep))},
      {"CALL in CALL", graph_table(repeat("CALL () { ", kDeep) + "RETURN 1" + repeat(" } RETURN 1", kDeep))},
      {"function calls", where(repeat("abs(", kDeep) + "x" + repeat(")", kDeep))},
      {"OR chain", where("x" + repeat(" OR x", kDeep))},
      {"AND chain", where("x" + repeat(" AND x", kDeep))},
      {"+ chain", where("x" + repeat(" + x", kDeep))},
      {"* chain", where("x" + repeat(" * x", kDeep))},
      {"^ chain", where("x" + repeat(" ^ x", kDeep))},
      {"|| chain", where("x" + repeat(" || x", kDeep))},
      {"<-> chain", where("x" + repeat(" <-> x", kDeep))},
      {"IS NULL chain", where("x" + repeat(" IS NULL", kDeep))},
      {"cast chain", where("x" + repeat("::text", kDeep))},
      {"CAST in CAST", where(repeat("CAST(", kDeep) + "x" + repeat(" AS TEXT)", kDeep))},
      {"host forms", where(repeat("bm25(", kDeep) + "x" + repeat(", 'q')", kDeep))},
      {"CASE", where(repeat("CASE WHEN ", kDeep) + "x" + repeat(" THEN 1 END", kDeep))},
      {"outer OR chain", "SELECT * FROM GRAPH_TABLE (g MATCH (n) RETURN n) WHERE x" + repeat(" OR x", kDeep)},
  };
  for (const auto& [name, text] : cases) {
    std::string result;
    // The parse result is created and destroyed inside the lambda, so freeing a tree also happens
    // on the small stack. Just the message is carried out.
    on_small_stack([&] {
      auto parsed = parse_one(text);
      result = parsed ? "parsed" : parsed.error().text();
    });
    EXPECT_EQ(result, "statement nests deeper than 32") << name;
  }
}

}  // namespace
}  // namespace dravino::lang::gql

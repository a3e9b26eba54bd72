// Helpers of the SELECT and WHERE grammar tests: parse a statement and
// render the part under test as its debug text, or the error's display.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lang/debug_render.h"
#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_statement.h"

namespace dravino::lang::testing {

using front::Statement;
using sql::SelectStatement;

template <typename F>
std::string select_outcome(std::string_view text, F&& part) {
  auto r = parse::parse_one(text);
  if (!r) return r.error().display();
  const auto* select = std::get_if<Statement::Select>(&r->node);
  if (!select) return "not a Select";
  std::string out;
  debug_value(part(*select->select), out);
  return out;
}

// The conjuncts of `SELECT * FROM t WHERE <condition>`.
inline std::string where_of(std::string_view condition) {
  return select_outcome(fmt::format("SELECT * FROM t WHERE {}", condition),
                        [](const SelectStatement& s) { return s.conjuncts; });
}

// The one conjunct of `SELECT * FROM t WHERE <predicate>`, or the error.
inline std::string predicate_of(std::string_view predicate) {
  std::string all = where_of(predicate);
  if (all.starts_with("[") && all.ends_with("]")) return all.substr(1, all.size() - 2);
  return all;
}

// The items of `SELECT <items> FROM t`.
inline std::string items_of(std::string_view items) {
  return select_outcome(fmt::format("SELECT {} FROM t", items), [](const SelectStatement& s) { return s.items; });
}

// The key of `SELECT * FROM t ORDER BY <key>`.
inline std::string order_of(std::string_view key) {
  return select_outcome(fmt::format("SELECT * FROM t ORDER BY {}", key),
                        [](const SelectStatement& s) { return s.order_by; });
}

struct Case {
  std::string_view text;
  std::string_view expected;
};

// Checks render(text) against each case. A refusal that does not spell out
// its message ("refused: `X` is Tier N") is matched on construct and tier.
inline void expect_cases(const std::function<std::string(std::string_view)>& render,
                         std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const std::string got = render(c.text);
    if (c.expected.starts_with("refused:") && !c.expected.contains(" -- ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.text << "\n  got: " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

}  // namespace dravino::lang::testing

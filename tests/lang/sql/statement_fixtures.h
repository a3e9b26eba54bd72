// Helpers of the statement grammar tests: parse one statement and take its
// payload, name its outcome, and build the operands a test expects.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/operand.h"

namespace dravino::lang::testing {

using front::Statement;
using sql::CallExpr;
using sql::Operand;

// The statement, or a Commit after a failed expectation.
inline Statement parsed(std::string_view text) {
  auto r = parse::parse_one(text);
  EXPECT_TRUE(r) << text << ": " << r.error().display();
  return r ? std::move(*r) : Statement{Statement::Commit{}};
}

// The payload of the expected variant (a mismatch throws, failing the test).
template <typename V>
V payload(Statement s) {
  return std::get<V>(std::move(s.node));
}

// The statement's kind, or the error's display.
inline std::string outcome(std::string_view text) {
  auto r = parse::parse_one(text);
  return r ? std::string(front::statement_kind_name(r->kind())) : r.error().display();
}

inline Operand str(std::string text) { return Operand{Operand::Str{std::move(text)}}; }
inline Operand param(uint64_t n) { return Operand{Operand::Param{n}}; }
inline Operand num(std::string_view literal) { return sql::parse_operand(literal).value(); }
inline Operand call(std::string name, std::vector<Operand> args) {
  return Operand{Operand::Call{Box<CallExpr>::make(CallExpr{std::move(name), std::move(args)})}};
}

}  // namespace dravino::lang::testing

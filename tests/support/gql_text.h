// A compact text of parsed GQL expressions and path patterns for tests:
// every operator node in parentheses, so the tree's shape reads at a glance
// ("(a + (b * c))"), calls by their upper-case names, host operands by their
// debug text.
#pragma once

#include <string>

#include "lang/gql/expr.h"
#include "lang/gql/pattern.h"

namespace dravino::testing {

std::string gql_text(const lang::gql::ParsedExpr& expr);
std::string gql_text(const lang::gql::PathPattern& pattern);

}  // namespace dravino::testing

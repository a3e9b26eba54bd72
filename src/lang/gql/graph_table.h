// GraphTableSelect: `SELECT ... FROM GRAPH_TABLE (graph <GQL body>) [alias]`
// with its outer clauses. The outer expressions are GQL expressions over the
// columns the body returns; `outer` is absent when the statement is exactly
// `SELECT * FROM GRAPH_TABLE (...)`, so the body's rows are the answer.
#pragma once

#include <optional>
#include <string>

#include "lang/gql/body.h"
#include "lang/gql/expr.h"
#include "lang/gql/return.h"
#include "lang/lang_error.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::gql {

struct OuterSelect {
  ReturnClause projection;  // items may carry implicit names here
  std::optional<ParsedExpr> where_condition;
  std::optional<ParsedExpr> having;
  bool operator==(const OuterSelect&) const = default;
};

struct GraphTableSelect {
  std::optional<OuterSelect> outer;
  std::string graph;  // as Parser::name reads it
  GqlBody body;
  std::optional<std::string> alias;  // folded to lower case unless quoted
  bool operator==(const GraphTableSelect&) const = default;
};

// Whether an upper-cased unquoted word after the relation is its alias: the
// clause and join words are not.
bool can_be_alias(std::string_view word);

// --- Grammar (graph_table_parse.cpp); the cursor on SELECT, its FROM
// `distance_to_from` tokens ahead.
LangResult<GraphTableSelect> graph_table_select(front::Parser& p, size_t distance_to_from);

}  // namespace dravino::lang::gql

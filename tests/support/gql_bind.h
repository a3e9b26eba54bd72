// A stand-in binder for evaluation tests: parses a GQL expression and binds
// it the plain way, names to the slots the caller lists, `v.p` to a node
// or edge property of v's slot, $n to parameter n - 1, a whole number
// literal that fits to an Int and every other number to a Float, and a
// negated IS NULL or IN to a Not around it. Aggregates, EXISTS and host
// calls are not bound; the test fails on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/query/gql/gql_evaluator.h"
#include "lang/gql/bound_expr.h"

namespace dravino::testing {

struct GqlTestScope {
  std::vector<std::string> nodes;  // slot i holds the node named nodes[i]
  std::vector<std::string> edges;  // slot nodes.size() + i holds edges[i]
};

lang::gql::BoundExpr bind_gql_for_test(std::string_view text, const GqlTestScope& scope = {});

// `text` bound as above and run through a PlanEvaluator over `row`: the
// value's debug text ("Int(3)"), or with `condition` its truth ("TRUE",
// "FALSE", "UNKNOWN"), or the display of the error the run reports.
std::string eval_gql_text(std::string_view text, engine::query::gql::GqlRow row,
                          engine::query::gql::EvalContext& context, const GqlTestScope& scope = {},
                          bool condition = false);

}  // namespace dravino::testing

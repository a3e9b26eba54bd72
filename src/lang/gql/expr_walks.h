// The walks over GQL expressions that stage compilation and MATCH planning
// share: over parsed expressions (EXISTS present, variables read, aggregates
// to collect) and over bound ones (AND-splitting and its inverse, host calls
// present). Each walk takes children in the order of `children()`.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lang/gql/bound_expr.h"
#include "lang/gql/expr.h"

namespace dravino::lang::gql {

// Whether the node or a descendant is an EXISTS.
bool contains_exists(const ParsedExpr& expr);

// Appends the variable of every Name and Property node, pre-order, that
// `names` does not hold yet (exact bytes).
void variable_names(const ParsedExpr& expr, std::vector<std::string>& names);
std::vector<std::string> variable_names(const ParsedExpr& expr);

// Appends every aggregate call not equal to one `out` holds; an aggregate's
// argument is not searched, so SUM(SUM(x)) gives the outer call alone.
void collect_aggregates(const ParsedExpr& expr, std::vector<const ParsedExpr*>& out);

// Takes `expr` apart at its ANDs, left side first: a AND (b AND c) gives
// a, b, c. Any other node is appended whole.
void split_conjuncts(BoundExpr expr, std::vector<BoundExpr>& out);

// The left-deep AND of `first` (when given) and `conditions` in order:
// ((first AND c1) AND c2); a single condition comes back itself, nothing
// gives none. The conditions are moved, not copied.
std::optional<BoundExpr> conjoin_conditions(std::optional<BoundExpr> first, std::vector<BoundExpr> conditions);

// Whether a host call that `test` accepts stands anywhere in `exprs`,
// searched depth first, a host call's own operands included.
bool contains_host_call(std::span<const BoundExpr* const> exprs,
                        const std::function<bool(const BoundHostForm&)>& test);

}  // namespace dravino::lang::gql

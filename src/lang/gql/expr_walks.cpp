/*
 * Searches expression trees, gathers parts of them, and splits or rebuilds AND chains. The
 * searches recurse through the children and stop at the first hit. The collectors append to a
 * vector the caller owns, so one vector can be carried across several expressions and still hold
 * no duplicate that a walk added. The AND helpers consume their input and move its subtrees along.
 */
#include "lang/gql/expr_walks.h"

#include <algorithm>

#include "lang/tree_node.h"

namespace dravino::lang::gql {

bool contains_exists(const ParsedExpr& expr) {
  if (expr.as<ParsedExpr::Exists>()) return true;
  for (const ParsedExpr* child : expr.children()) {
    if (contains_exists(*child)) return true;
  }
  return false;
}

void variable_names(const ParsedExpr& expr, std::vector<std::string>& names) {
  const std::string* name = nullptr;
  if (const auto* n = expr.as<ParsedExpr::Name>()) name = &n->name;
  if (const auto* p = expr.as<ParsedExpr::Property>()) name = &p->variable;
  // Checks the whole list, which keeps the order of first sight: `n.a + m + n.b` gives n, m.
  if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
  for (const ParsedExpr* child : expr.children()) variable_names(*child, names);
}

std::vector<std::string> variable_names(const ParsedExpr& expr) {
  std::vector<std::string> names;
  variable_names(expr, names);
  return names;
}

void collect_aggregates(const ParsedExpr& expr, std::vector<const ParsedExpr*>& out) {
  if (expr.as<ParsedExpr::Aggregate>()) {
    // Compares by value, not address, so SUM(x) written twice is collected once. The pointers kept
    // in `out` lead into the tree, which must outlive them and stay in place.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const ParsedExpr* e) { return *e == expr; });
    if (!seen) out.push_back(&expr);
    return;
  }
  for (const ParsedExpr* child : expr.children()) collect_aggregates(*child, out);
}

void split_conjuncts(BoundExpr expr, std::vector<BoundExpr>& out) {
  // A left-deep chain of many conditions is taken apart by a loop.
  std::vector<BoundExpr> pending;
  pending.push_back(std::move(expr));
  while (!pending.empty()) {
    BoundExpr next = std::move(pending.back());
    pending.pop_back();
    if (auto* a = std::get_if<BoundExpr::And>(&next.node)) {
      // The right side goes on the stack first so that the left is popped first. For a AND (b AND
      // c) the stack holds (b AND c), a; `a` goes out, then c, b are pushed and leave as b, c.
      pending.push_back(std::move(*a->right));
      pending.push_back(std::move(*a->left));
    } else {
      out.push_back(std::move(next));
    }
  }
}

std::optional<BoundExpr> conjoin_conditions(std::optional<BoundExpr> first, std::vector<BoundExpr> conditions) {
  std::optional<BoundExpr> result = std::move(first);
  for (BoundExpr& condition : conditions) {
    if (!result) {
      result = std::move(condition);
    } else {
      result = bound_and(std::move(*result), std::move(condition));
    }
  }
  return result;
}

namespace {

bool search_host_calls(const BoundExpr& expr, const std::function<bool(const BoundHostForm&)>& test) {
  // A host call that `test` turns down is not the end of the search: its children are still
  // visited below.
  if (const auto* h = expr.as<BoundExpr::HostCall>(); h && test(*h->form)) return true;
  for (const BoundExpr* child : expr.children()) {
    if (search_host_calls(*child, test)) return true;
  }
  return false;
}

}  // namespace

bool contains_host_call(std::span<const BoundExpr* const> exprs,
                        const std::function<bool(const BoundHostForm&)>& test) {
  // Stops at the first expression with a match; an empty span gives false. The pointers are
  // dereferenced unchecked, so none may be null.
  return std::any_of(exprs.begin(), exprs.end(), [&](const BoundExpr* e) { return search_host_calls(*e, test); });
}

}  // namespace dravino::lang::gql

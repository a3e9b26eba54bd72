/*
 * Walks WHERE trees to split them into conjuncts or render them for debugging. Both flatten
 * functions recurse through And nodes only, so an And beneath an Or or a Not stays inside its
 * conjunct, and both append to `out` without clearing it. One moves nodes out of the tree it is
 * given; the other only points into it.
 */
#include "lang/sql/where_expr.h"

#include "lang/debug_render.h"
#include "lang/overloaded.h"

namespace dravino::lang::sql {

void flatten_conjuncts(WhereExpr expr, std::vector<WhereExpr>& out) {
  if (auto* conjunction = std::get_if<WhereExpr::And>(&expr.node)) {
    for (WhereExpr& operand : conjunction->operands) flatten_conjuncts(std::move(operand), out);
    return;
  }
  out.push_back(std::move(expr));
}

// Recursion is bounded: a parsed tree is no deeper than the nesting limit.
void flatten_and(const WhereExpr& node, std::vector<const WhereExpr*>& out) {
  if (const auto* conjunction = node.as<WhereExpr::And>()) {
    for (const WhereExpr& operand : conjunction->operands) flatten_and(operand, out);
    return;
  }
  // The pointer borrows from the caller's tree, which must outlive `out` and stay unmodified.
  out.push_back(&node);
}

void fmt_debug(const WhereExpr& expr, std::string& out) {
  std::visit(Overloaded{
                 [&](const WhereExpr::Leaf& l) { debug_tuple("Leaf", out, l.predicate); },
                 [&](const WhereExpr::And& a) { debug_tuple("And", out, a.operands); },
                 [&](const WhereExpr::Or& o) { debug_tuple("Or", out, o.operands); },
                 [&](const WhereExpr::Not& n) { debug_tuple("Not", out, n.operand); },
             },
             expr.node);
}

}  // namespace dravino::lang::sql

// A parsed WHERE condition: OR over AND over NOT over predicates. SELECT,
// UPDATE and DELETE keep it as a conjunct list, the top-level AND taken
// apart. Its depth is bounded by the parser's nesting limit.
#pragma once

#include <variant>
#include <vector>

#include "lang/box.h"
#include "lang/lang_error.h"
#include "lang/sql/predicate.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

struct WhereExpr {
  struct Leaf {
    Predicate predicate;
    bool operator==(const Leaf&) const = default;
  };
  struct And {  // two or more operands, in written order
    std::vector<WhereExpr> operands;
    bool operator==(const And&) const = default;
  };
  struct Or {
    std::vector<WhereExpr> operands;
    bool operator==(const Or&) const = default;
  };
  struct Not {
    Box<WhereExpr> operand;
    bool operator==(const Not&) const = default;
  };

  std::variant<Leaf, And, Or, Not> node;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&node);
  }
  bool operator==(const WhereExpr&) const = default;
};

// Appends the conjuncts of `expr` to `out`: the operands of an And (taken
// apart in turn when they are And), or the node itself.
void flatten_conjuncts(WhereExpr expr, std::vector<WhereExpr>& out);
// The same kept in place, for the compiler's read-only view of a tree:
// nested And nodes dissolve, anything else is one conjunct, left to right.
void flatten_and(const WhereExpr& node, std::vector<const WhereExpr*>& out);

void fmt_debug(const WhereExpr& expr, std::string& out);

// --- Grammar (where_parse.cpp): OR over AND over NOT over groups, EXISTS
// and predicates.
LangResult<WhereExpr> where_or(front::Parser& p);
LangResult<WhereExpr> where_and(front::Parser& p);
LangResult<WhereExpr> where_factor(front::Parser& p);

}  // namespace dravino::lang::sql

// The WHERE boolean grammar: OR over AND over NOT, parenthesised groups and
// EXISTS subqueries correlated on the outer key; predicates are read by the
// predicate grammar.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/where_expr.h"
#include "lang/tree_node.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::Parser;
using front::TokenKind;
using front::describe_token;

namespace {

// EXISTS (SELECT 1 FROM t WHERE col = _key): a semi-join on the outer key.
LangResult<Predicate> exists_subquery(Parser& p) {
  if (!p.eat(TokenKind::LParen)) {
    return std::unexpected(
        p.syntax_here(fmt::format("expected `(` after EXISTS, found `{}`", describe_token(p.current()))));
  }
  LANG_TRY_VOID(p.expect_keyword("SELECT"));
  // The select item is read and dropped, since only the existence of a row matters: a number, `*`
  // or a name will do.
  if (!p.eat(TokenKind::Number) && !p.eat(TokenKind::Star)) LANG_TRY_VOID(p.name());
  LANG_TRY_VOID(p.expect_keyword("FROM"));
  std::string table = LANG_TRY(p.qualified_name());
  LANG_TRY_VOID(p.expect_keyword("WHERE"));
  std::string column = LANG_TRY(p.name());
  if (!p.eat(TokenKind::Eq)) {
    return std::unexpected(LangError::unsupported(
        "an EXISTS subquery whose correlation is not a key equality: the semi-join atomic is a membership set of the "
        "outer ids one column names"));
  }
  // The comparison is exact and takes the bare name `_key` on the right side, so `WHERE _key =
  // col` fails here unless col is itself `_key`.
  if (LANG_TRY(p.name()) != "_key") {
    return std::unexpected(LangError::unsupported(
        "an EXISTS subquery correlated on a column other than the outer key: the semi-join atomic maps the "
        "subquery's values through the external-key mapping"));
  }
  if (!p.eat(TokenKind::RParen)) {
    return std::unexpected(
        p.syntax_here(fmt::format("expected `)` to close an EXISTS subquery, found `{}`", describe_token(p.current()))));
  }
  return Predicate{Predicate::Semi{std::move(table), std::move(column)}};
}

}  // namespace

// Without an OR the first operand is returned unwrapped, so an Or node has at least two operands.
// AND binds tighter because each operand is a whole where_and: `a OR b AND c` becomes Or(a, And(b,
// c)).
LangResult<WhereExpr> where_or(Parser& p) {
  WhereExpr first = LANG_TRY(where_and(p));
  if (!p.at_keyword("OR")) return first;
  WhereExpr::Or any;
  any.operands.push_back(std::move(first));
  while (p.eat_keyword("OR")) any.operands.push_back(LANG_TRY(where_and(p)));
  return WhereExpr{std::move(any)};
}

LangResult<WhereExpr> where_and(Parser& p) {
  // The nesting level lives only for one factor, so a long flat chain of ANDs does not add up its
  // levels, while nested groups do.
  auto factor = [&p]() -> LangResult<WhereExpr> {
    Parser::Nest level = LANG_TRY(p.nest());
    return where_factor(p);
  };
  WhereExpr first = LANG_TRY(factor());
  if (!p.at_keyword("AND")) return first;
  WhereExpr::And all;
  all.operands.push_back(std::move(first));
  while (p.eat_keyword("AND")) all.operands.push_back(LANG_TRY(factor()));
  return WhereExpr{std::move(all)};
}

// Reads one operand of AND: a NOT, a parenthesised group, an EXISTS or a plain predicate. NOT
// takes just the next factor, so `NOT a AND b` is And(Not(a), b).
LangResult<WhereExpr> where_factor(Parser& p) {
  if (p.eat_keyword("NOT")) {
    Parser::Nest level = LANG_TRY(p.nest());
    // When bare_boolean yields a predicate, the NOT is carried by the `false` passed in and the
    // result is a plain Leaf. Otherwise the recursion reads the operand, which lets `NOT NOT
    // (...)` nest.
    if (auto test = LANG_TRY(bare_boolean(p, false))) return WhereExpr{WhereExpr::Leaf{std::move(*test)}};
    Box<WhereExpr> negated = boxed(LANG_TRY(where_factor(p)));
    return LangResult<WhereExpr>(std::in_place, WhereExpr::Not{std::move(negated)});
  }
  if (p.eat(TokenKind::LParen)) {
    WhereExpr inner = LANG_TRY(where_or(p));
    if (!p.eat(TokenKind::RParen)) {
      return std::unexpected(
          p.syntax_here(fmt::format("expected `)` to close a WHERE group, found `{}`", describe_token(p.current()))));
    }
    // A group leaves no node of its own. `(a AND b) AND c` therefore gives an And inside an And,
    // which the flatten functions take apart.
    return inner;
  }
  if (p.eat_keyword("EXISTS")) return WhereExpr{WhereExpr::Leaf{LANG_TRY(exists_subquery(p))}};
  Parser::Nest level = LANG_TRY(p.nest());
  PredicateRead read = LANG_TRY(predicate(p));
  WhereExpr leaf{WhereExpr::Leaf{std::move(read.predicate)}};
  // The predicate grammar reports a negation it read as a flag, and it becomes a Not node here so
  // that the tree has one form for it.
  if (!read.negated) return leaf;
  return WhereExpr{WhereExpr::Not{boxed(std::move(leaf))}};
}

}  // namespace dravino::lang::sql

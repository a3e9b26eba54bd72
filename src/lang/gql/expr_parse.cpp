// The GQL expression grammar: the precedence levels, the primaries, property
// references, CASE and the postfix casts. Every loop that wraps what it has
// read in one more node holds one nesting level per node until it returns, so
// the tree is never deeper than the nesting limit allows.
//
// The routines on the recursive path keep one result each and leave building
// nodes to helpers that are not inlined: under the sanitizers every local of
// a frame gets its own slot, and 32 levels of these frames must fit a small
// thread stack.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/gql/body.h"
#include "lang/gql/cursor.h"
#include "lang/gql/expr.h"
#include "lang/gql/host.h"
#include "lang/sql/operand.h"
#include "lang/try.h"

namespace dravino::lang::gql {

using front::Parser;
using front::TokenKind;
using front::describe_token;
using sql::CompareOp;
using sql::distance_op_of;

using front::Parser;
using front::TokenKind;
using front::describe_token;
using sql::CompareOp;
using sql::compare_op_of;
using sql::distance_op_of;

namespace {

using ExprResult = LangResult<ParsedExpr>;
using Nests = std::vector<Parser::Nest>;

constexpr std::string_view kChainedComparison = "comparisons do not chain: write `a = b AND b = c`";

// Serves both as the loop test and as the mapping in gql_operator_level. A token of another level
// gives none, so in `a * b + c` the multiplicative loop stops at `+` and leaves it to the additive
// loop above.
std::optional<GqlArithOp> arith_op(GqlLevel level, TokenKind kind) {
  switch (level) {
    case GqlLevel::Additive:
      if (kind == TokenKind::Plus) return GqlArithOp::Add;
      if (kind == TokenKind::Minus) return GqlArithOp::Sub;
      break;
    case GqlLevel::Multiplicative:
      if (kind == TokenKind::Star) return GqlArithOp::Mul;
      if (kind == TokenKind::Slash) return GqlArithOp::Div;
      if (kind == TokenKind::Percent) return GqlArithOp::Mod;
      break;
    case GqlLevel::Power:
      if (kind == TokenKind::Caret) return GqlArithOp::Pow;
      break;
  }
  return std::nullopt;
}

ParsedExpr literal_expr(GqlLiteral value) { return ParsedExpr{ParsedExpr::Literal{std::move(value)}}; }

// Takes one more nesting level into `levels`; on failure `into` holds the
// error.
[[gnu::noinline]] bool hold_level(Parser& p, Nests& levels, ExprResult& into) {
  // The guard is moved into the caller's vector, so the level stays taken until the caller returns
  // and not just until this helper does.
  auto level = p.nest();
  if (!level) {
    into = std::unexpected(std::move(level.error()));
    return false;
  }
  levels.push_back(std::move(*level));
  return true;
}

// left = Node{left, right}, or the right side's error.
template <typename Node>
[[gnu::noinline]] void join(ExprResult& left, ExprResult right) {
  // An error on the right replaces the tree built so far, and the caller's `left &&` test then
  // ends its loop. `left` must hold a value here, because it is dereferenced below without a test.
  if (!right) {
    left = std::move(right);
    return;
  }
  left = ParsedExpr{Node{boxed(std::move(*left)), boxed(std::move(*right))}};
}

// Does what `join` does for a node that also carries its operator. Since the old left side becomes
// the new node's left child, `a - b - c` reads as (a - b) - c.
[[gnu::noinline]] void join_arith(GqlArithOp op, ExprResult& left, ExprResult right) {
  if (!right) {
    left = std::move(right);
    return;
  }
  left = ParsedExpr{ParsedExpr::Arith{op, boxed(std::move(*left)), boxed(std::move(*right))}};
}

[[gnu::noinline]] void join_concat(TokenKind op, ExprResult& left, ExprResult right) {
  if (!right) {
    left = std::move(right);
  } else if (auto distance = distance_op_of(op)) {
    // A distance operator becomes a host form that holds its operands directly. The loop in
    // gql_concat admits only distance operators and the Concat token, so the last branch needs no
    // test of its own.
    left = host(HostForm{HostForm::VectorDistance{*distance, std::move(*left), std::move(*right)}});
  } else {
    left = ParsedExpr{ParsedExpr::Concat{boxed(std::move(*left)), boxed(std::move(*right))}};
  }
}

[[gnu::noinline]] ExprResult wrap_not(ExprResult inner) {
  // The error passes through untouched, which lets not_prefix hand over the result of gql_not
  // unchecked.
  if (!inner) return inner;
  return ParsedExpr{ParsedExpr::Not{boxed(std::move(*inner))}};
}

// Unary minus folds into a number literal (parentheses leave no node, so
// -(5) folds too) and wraps anything else.
[[gnu::noinline]] ExprResult negate(ExprResult inner) {
  if (!inner) return inner;
  // Only a bare literal folds. A cast binds tighter than the minus, so a cast 5 arrives here as a
  // Cast node and gets a Neg around it.
  if (const auto* lit = inner->as<ParsedExpr::Literal>()) {
    if (const auto* num = std::get_if<GqlLiteral::Num>(&lit->value.value)) {
      return literal_expr(GqlLiteral{num->negated()});
    }
  }
  return ParsedExpr{ParsedExpr::Neg{boxed(std::move(*inner))}};
}

// Reads the operand with gql_not, which takes a whole comparison, so `NOT a = b` negates the
// comparison and not `a`. NOT NOT x recurses through here once per NOT.
[[gnu::noinline]] ExprResult not_prefix(Parser& p) {
  p.advance();
  // The guard must stay a named local: it holds the level while the operand is parsed, which is
  // what bounds a long run of NOTs.
  auto level = p.nest();
  if (!level) return std::unexpected(std::move(level.error()));
  return wrap_not(gql_not(p));
}

[[gnu::noinline]] ExprResult minus_prefix(Parser& p) {
  p.advance();
  auto level = p.nest();
  if (!level) return std::unexpected(std::move(level.error()));
  // The operand is read by gql_unary and not gql_primary, so a further minus may follow; each one
  // takes its own nesting level.
  return negate(gql_unary(p));
}

[[gnu::noinline]] void join_compare(CompareOp op, ExprResult& left, ExprResult right) {
  if (!right) {
    left = std::move(right);
    return;
  }
  left = ParsedExpr{ParsedExpr::Compare{op, boxed(std::move(*left)), boxed(std::move(*right))}};
}

// The right side of one comparison; a second comparison operator fails.
[[gnu::noinline]] void comparison(Parser& p, ExprResult& expr) {
  // The dereference relies on gql_not having seen a comparison operator at the cursor before it
  // called.
  const CompareOp op = *compare_op_of(p.advance().kind);
  // Each side of a comparison is a gql_in, so `a = b IN (c)` compares `a` with the result of the
  // IN test.
  join_compare(op, expr, gql_in(p));
  // For `a = b = c` this stops at the second `=`. `a = (b = c)` passes, because the inner
  // comparison is read within its parentheses.
  if (expr && compare_op_of(p.current().kind)) expr = std::unexpected(p.syntax_here(std::string(kChainedComparison)));
}

// IS [NOT] NULL, as many as follow.
[[gnu::noinline]] ExprResult null_tests(Parser& p, ParsedExpr expr) {
  // Holds one level for each test wrapped around the value, since every round of the loop makes
  // the tree one node deeper.
  Nests levels;
  while (p.at_keyword("IS")) {
    const uint64_t is_offset = p.byte_offset();
    const bool negated = p.at_keyword_at(1, "NOT");
    // The distance from IS to the word that must be NULL: 1 in `IS NULL`, 2 in `IS NOT NULL`. Up
    // to the check of that word the code only looks ahead, so the cursor still stands on IS when
    // an error is made.
    const size_t word_at = negated ? 2 : 1;
    if (p.at_keyword_at(word_at, "MISSING")) {
      return std::unexpected(LangError::unsupported(
          "`IS MISSING` is SQL's: inside a GQL body a missing property reads as NULL, so `IS NULL` is true for it; "
          "PROPERTY_NAMES(x) tells a missing property from a stored null"));
    }
    if (!p.at_keyword_at(word_at, "NULL")) {
      return std::unexpected(LangError::syntax("`IS` after a value is `IS [NOT] NULL`", is_offset));
    }
    levels.push_back(LANG_TRY(p.nest()));
    // Consumes IS, the optional NOT and NULL in one go: two tokens when `word_at` is 1, three when
    // it is 2.
    for (size_t i = 0; i <= word_at; ++i) p.advance();
    // Each test applies to the one before it, so `x IS NULL IS NOT NULL` asks whether the result
    // of `x IS NULL` is not null.
    expr = ParsedExpr{ParsedExpr::IsNull{negated, boxed(std::move(expr))}};
  }
  return expr;
}

// Applies a suffix reader to a valid result in place.
template <typename Suffix>
[[gnu::noinline]] void apply(Parser& p, ExprResult& expr, Suffix suffix) {
  // The caller must have checked that `expr` holds a value: it is moved out here and replaced by
  // the suffix's result or error.
  expr = suffix(p, std::move(*expr));
}

// After [NOT] IN: a written list in parentheses, or one list-valued term.
[[gnu::noinline]] ExprResult in_tail(Parser& p, ParsedExpr expr, bool negated) {
  // An opening parenthesis always starts a written list, so `x IN (y)` is an InList of one item
  // and not an InValue. An empty `()` fails, because gql_expr_list needs at least one expression.
  if (p.eat(TokenKind::LParen)) {
    std::vector<ParsedExpr> items = LANG_TRY(gql_expr_list(p));
    return ParsedExpr{ParsedExpr::InList{negated, boxed(std::move(expr)), std::move(items)}};
  }
  // Reads at the concat level, below IN, so a second IN after the list value is not taken here.
  ParsedExpr list = LANG_TRY(gql_concat(p));
  return ParsedExpr{ParsedExpr::InValue{negated, boxed(std::move(expr)), boxed(std::move(list))}};
}

[[gnu::noinline]] ExprResult group(Parser& p) {
  p.advance();
  // No level is taken here because gql_expr takes one itself, so nested parentheses still count
  // against the limit. The inner tree is returned as it is, with no node to mark the group.
  ExprResult expr = gql_expr(p);
  if (!expr) return expr;
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return expr;
}

[[gnu::noinline]] ExprResult list_literal(Parser& p) {
  p.advance();
  std::vector<ParsedExpr> items;
  // `[]` gives an empty list. Once an item is read, a comma must be followed by another
  // expression, so `[1,]` fails.
  if (!p.eat(TokenKind::RBracket)) {
    do {
      items.push_back(LANG_TRY(gql_expr(p)));
    } while (p.eat(TokenKind::Comma));
    LANG_TRY_VOID(p.expect_token(TokenKind::RBracket));
  }
  return ParsedExpr{ParsedExpr::List{std::move(items)}};
}

[[gnu::noinline]] ExprResult word_primary(Parser& p) {
  // Read before anything is consumed: the token after the word decides between EXISTS, a call and
  // a plain reference.
  const TokenKind next = p.peek_at(1).kind;
  // The keyword tests come before the reference, so an unquoted TRUE, FALSE, NULL or CASE cannot
  // name a variable here. A quoted one can, as primary_value sends quoted names straight to
  // gql_property_ref.
  if (p.at_keyword("TRUE") || p.at_keyword("FALSE")) {
    const bool value = p.at_keyword("TRUE");
    p.advance();
    return literal_expr(GqlLiteral{GqlLiteral::Bool{value}});
  }
  if (p.eat_keyword("NULL")) return literal_expr(GqlLiteral{GqlLiteral::Null{}});
  if (p.eat_keyword("CASE")) return gql_case(p);
  // EXISTS is special only before `{` or `(`. Both tests must stand above the call test, or
  // `EXISTS (` would be read as a function call.
  if (p.at_keyword("EXISTS") && next == TokenKind::LBrace) {
    p.advance();
    return exists_body(p);
  }
  if (p.at_keyword("EXISTS") && next == TokenKind::LParen) {
    return std::unexpected(
        p.syntax_here("`EXISTS` over a graph takes a GQL body in braces, `EXISTS { MATCH ... }`, not a SQL "
                      "subquery in parentheses"));
  }
  if (next == TokenKind::LParen) return gql_call(p);
  return gql_property_ref(p);
}

[[gnu::noinline]] ExprResult no_expression(const Parser& p) {
  // A specific refusal for the operator at the cursor wins over the general message.
  if (auto refusal = p.refuse_operator_at_cursor()) return std::unexpected(std::move(*refusal));
  return std::unexpected(p.syntax_here(fmt::format("expected an expression, found `{}`", describe_token(p.current()))));
}

[[gnu::noinline]] ExprResult primary_value(Parser& p) {
  // The token at the cursor alone picks the reader. Each reader starts with that token unconsumed.
  switch (p.current().kind) {
    case TokenKind::Ident: return word_primary(p);
    case TokenKind::QuotedIdent: return gql_property_ref(p);
    case TokenKind::Str: return literal_expr(GqlLiteral{GqlLiteral::Text{p.advance().text()}});
    case TokenKind::Number: return literal_expr(GqlLiteral{p.advance().number()});
    case TokenKind::Param: return ParsedExpr{ParsedExpr::Param{p.advance().param()}};
    case TokenKind::LParen: return group(p);
    case TokenKind::LBracket: return list_literal(p);
    default: return no_expression(p);
  }
}

// The `::type` casts after a primary.
[[gnu::noinline]] ExprResult casts(Parser& p, ParsedExpr expr) {
  Nests levels;
  while (p.eat(TokenKind::DoubleColon)) {
    // A vector is no value of its own: the cast leaves the operand of a
    // distance operator as it is, and its dimension is not checked here.
    if (p.eat_keyword("VECTOR")) {
      if (p.eat(TokenKind::LParen)) {
        // The dimension operand is parsed to move the cursor past it and its value is dropped.
        LANG_TRY_VOID(sql::operand(p));
        LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
      }
      // No node was made, so this round takes no nesting level.
      continue;
    }
    // Taken before the target is read and kept until the loop is done. Casts apply left to right:
    // the second of two casts wraps the first.
    levels.push_back(LANG_TRY(p.nest()));
    const GqlCastType target = LANG_TRY(gql_cast_target(p));
    expr = ParsedExpr{ParsedExpr::Cast{target, boxed(std::move(expr))}};
  }
  return expr;
}

}  // namespace

// The entry for a whole expression, also used for groups, list items and CASE parts. Operators
// bind tighter on the way down: OR, AND, NOT, comparison and IS, IN, concat and distance,
// additive, multiplicative, power, unary minus, casts. So `a OR b AND c` gives Or{a, And{b, c}}.
LangResult<ParsedExpr> gql_expr(Parser& p) {
  auto level = p.nest();
  if (!level) return std::unexpected(std::move(level.error()));
  ExprResult left = gql_and(p);
  Nests levels;
  // The order of the three tests matters: no token is eaten after an error, and a level is taken
  // only once an OR is there. If the level is refused, `left` already holds that error and is
  // returned.
  while (left && p.eat_keyword("OR") && hold_level(p, levels, left)) {
    join<ParsedExpr::Or>(left, gql_and(p));
  }
  return left;
}

// Builds a left-deep chain: `a AND b AND c` gives And{And{a, b}, c} and holds two levels until it
// returns.
LangResult<ParsedExpr> gql_and(Parser& p) {
  ExprResult left = gql_not(p);
  Nests levels;
  while (left && p.eat_keyword("AND") && hold_level(p, levels, left)) {
    join<ParsedExpr::And>(left, gql_not(p));
  }
  return left;
}

LangResult<ParsedExpr> gql_not(Parser& p) {
  if (p.at_keyword("NOT")) return not_prefix(p);
  ExprResult expr = gql_in(p);
  // At most one comparison is read, then the IS tests, so `a = b IS NULL` tests the result of the
  // comparison. A failed comparison leaves an error in `expr`, which skips the IS step.
  if (expr && compare_op_of(p.current().kind)) comparison(p, expr);
  if (expr && p.at_keyword("IS")) apply(p, expr, null_tests);
  return expr;
}

LangResult<ParsedExpr> gql_in(Parser& p) {
  ExprResult expr = gql_concat(p);
  if (!expr) return expr;
  // NOT is taken only when IN follows directly. Any other NOT stays at the cursor for the caller.
  const bool negated = p.at_keyword("NOT") && p.at_keyword_at(1, "IN");
  if (!negated && !p.at_keyword("IN")) return expr;
  p.advance();
  if (negated) p.advance();
  return in_tail(p, std::move(*expr), negated);
}

LangResult<ParsedExpr> gql_concat(Parser& p) {
  ExprResult left = gql_operator_level(p, GqlLevel::Additive);
  Nests levels;
  // Concatenation and the distance operators share one level and group to the left. Their operands
  // are additive, so `a + b || c` joins the sum with `c`.
  while (left && (p.at(TokenKind::Concat) || distance_op_of(p.current().kind)) && hold_level(p, levels, left)) {
    const TokenKind op = p.advance().kind;
    join_concat(op, left, gql_operator_level(p, GqlLevel::Additive));
  }
  return left;
}

LangResult<ParsedExpr> gql_operator_level(Parser& p, GqlLevel level) {
  auto next_operand = [&p, level]() -> ExprResult {
    switch (level) {
      case GqlLevel::Additive: return gql_operator_level(p, GqlLevel::Multiplicative);
      case GqlLevel::Multiplicative: return gql_operator_level(p, GqlLevel::Power);
      case GqlLevel::Power: break;
    }
    // The operand of a power is a unary, so `-2 ^ 2` raises the literal -2 and `2 ^ -1` needs no
    // parentheses.
    return gql_unary(p);
  };
  ExprResult left = next_operand();
  Nests levels;
  while (left && arith_op(level, p.current().kind) && hold_level(p, levels, left)) {
    // advance() yields the token the loop test has just accepted, so the mapping holds a value.
    // The loop groups every level to the left, power too: `2 ^ 3 ^ 2` is (2 ^ 3) ^ 2.
    const GqlArithOp op = *arith_op(level, p.advance().kind);
    join_arith(op, left, next_operand());
  }
  return left;
}

LangResult<ParsedExpr> gql_unary(Parser& p) {
  if (p.at(TokenKind::Minus)) return minus_prefix(p);
  return gql_primary(p);
}

LangResult<ParsedExpr> gql_primary(Parser& p) {
  ExprResult expr = primary_value(p);
  // Casts are read here, below gql_unary, which is why they attach to the value before a leading
  // minus does.
  if (expr && p.at(TokenKind::DoubleColon)) apply(p, expr, casts);
  return expr;
}

LangResult<ParsedExpr> gql_property_ref(Parser& p) {
  std::string variable = LANG_TRY(identifier(p, "a variable"));
  // A name without a dot is a variable or, in an outer select, may be a column. Both become a
  // Name.
  if (!p.eat(TokenKind::Dot)) return ParsedExpr{ParsedExpr::Name{std::move(variable)}};
  // The alias is dropped: with the alias `t`, `t.age` gives the same Name as a bare `age`.
  // graph_table_select sets the alias for the outer clauses.
  if (p.relation_alias && variable == *p.relation_alias) {
    std::string column = LANG_TRY(identifier(p, "a column of the relation"));
    return ParsedExpr{ParsedExpr::Name{std::move(column)}};
  }
  std::string property = LANG_TRY(exact_name(p, "a property name"));
  if (p.at(TokenKind::Dot)) return std::unexpected(p.syntax_here("a property reference is `variable.property`, one level"));
  return ParsedExpr{ParsedExpr::Property{std::move(variable), std::move(property)}};
}

// Expects the opening parenthesis to be consumed already and consumes the closing one itself. The
// list has at least one item.
LangResult<std::vector<ParsedExpr>> gql_expr_list(Parser& p) {
  std::vector<ParsedExpr> items;
  do {
    items.push_back(LANG_TRY(gql_expr(p)));
  } while (p.eat(TokenKind::Comma));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return items;
}

LangResult<ParsedExpr> gql_case(Parser& p) {
  ParsedExpr::Case result;
  // CASE itself is already consumed. Anything but WHEN here is the operand of the `CASE x WHEN
  // ...` form; without one, `operand` stays unset.
  if (!p.at_keyword("WHEN")) result.operand = boxed(LANG_TRY(gql_expr(p)));
  while (p.eat_keyword("WHEN")) {
    ParsedExpr when = LANG_TRY(gql_expr(p));
    LANG_TRY_VOID(p.expect_keyword("THEN"));
    ParsedExpr then = LANG_TRY(gql_expr(p));
    result.arms.push_back(GqlCaseArm{std::move(when), std::move(then)});
  }
  // Without this check `CASE x END` would pass as a CASE with no arms.
  if (result.arms.empty()) return std::unexpected(expected(p, "`WHEN`"));
  if (p.eat_keyword("ELSE")) result.otherwise = boxed(LANG_TRY(gql_expr(p)));
  LANG_TRY_VOID(p.expect_keyword("END"));
  return ParsedExpr{std::move(result)};
}

}  // namespace dravino::lang::gql

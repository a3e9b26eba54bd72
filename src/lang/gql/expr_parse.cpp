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
#include "lang/gql/host.h"
#include "lang/try.h"

namespace dravino::lang {
namespace {

using ExprResult = LangResult<ParsedExpr>;
using Nests = std::vector<Parser::Nest>;

constexpr std::string_view kChainedComparison = "comparisons do not chain: write `a = b AND b = c`";

std::optional<GqlArithOp> arith_op(Parser::GqlLevel level, TokenKind kind) {
  switch (level) {
    case Parser::GqlLevel::Additive:
      if (kind == TokenKind::Plus) return GqlArithOp::Add;
      if (kind == TokenKind::Minus) return GqlArithOp::Sub;
      break;
    case Parser::GqlLevel::Multiplicative:
      if (kind == TokenKind::Star) return GqlArithOp::Mul;
      if (kind == TokenKind::Slash) return GqlArithOp::Div;
      if (kind == TokenKind::Percent) return GqlArithOp::Mod;
      break;
    case Parser::GqlLevel::Power:
      if (kind == TokenKind::Caret) return GqlArithOp::Pow;
      break;
  }
  return std::nullopt;
}

ParsedExpr literal_expr(GqlLiteral value) { return ParsedExpr{ParsedExpr::Literal{std::move(value)}}; }

// Takes one more nesting level into `levels`; on failure `into` holds the
// error.
[[gnu::noinline]] bool hold_level(Parser& p, Nests& levels, ExprResult& into) {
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
  if (!right) {
    left = std::move(right);
    return;
  }
  left = ParsedExpr{Node{boxed(std::move(*left)), boxed(std::move(*right))}};
}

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
    left = host(HostForm{HostForm::VectorDistance{*distance, std::move(*left), std::move(*right)}});
  } else {
    left = ParsedExpr{ParsedExpr::Concat{boxed(std::move(*left)), boxed(std::move(*right))}};
  }
}

[[gnu::noinline]] ExprResult wrap_not(ExprResult inner) {
  if (!inner) return inner;
  return ParsedExpr{ParsedExpr::Not{boxed(std::move(*inner))}};
}

// Unary minus folds into a number literal (parentheses leave no node, so
// -(5) folds too) and wraps anything else.
[[gnu::noinline]] ExprResult negate(ExprResult inner) {
  if (!inner) return inner;
  if (const auto* lit = inner->as<ParsedExpr::Literal>()) {
    if (const auto* num = std::get_if<GqlLiteral::Num>(&lit->value.value)) {
      return literal_expr(GqlLiteral{num->negated()});
    }
  }
  return ParsedExpr{ParsedExpr::Neg{boxed(std::move(*inner))}};
}

[[gnu::noinline]] ExprResult not_prefix(Parser& p) {
  p.advance();
  auto level = p.nest();
  if (!level) return std::unexpected(std::move(level.error()));
  return wrap_not(p.gql_not());
}

[[gnu::noinline]] ExprResult minus_prefix(Parser& p) {
  p.advance();
  auto level = p.nest();
  if (!level) return std::unexpected(std::move(level.error()));
  return negate(p.gql_unary());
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
  const CompareOp op = *compare_op_of(p.advance().kind);
  join_compare(op, expr, p.gql_in());
  if (expr && compare_op_of(p.current().kind)) expr = std::unexpected(p.syntax_here(std::string(kChainedComparison)));
}

// IS [NOT] NULL, as many as follow.
[[gnu::noinline]] ExprResult null_tests(Parser& p, ParsedExpr expr) {
  Nests levels;
  while (p.at_keyword("IS")) {
    const uint64_t is_offset = p.byte_offset();
    const bool negated = p.at_keyword_at(1, "NOT");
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
    for (size_t i = 0; i <= word_at; ++i) p.advance();
    expr = ParsedExpr{ParsedExpr::IsNull{negated, boxed(std::move(expr))}};
  }
  return expr;
}

// Applies a suffix reader to a valid result in place.
template <typename Suffix>
[[gnu::noinline]] void apply(Parser& p, ExprResult& expr, Suffix suffix) {
  expr = suffix(p, std::move(*expr));
}

// After [NOT] IN: a written list in parentheses, or one list-valued term.
[[gnu::noinline]] ExprResult in_tail(Parser& p, ParsedExpr expr, bool negated) {
  if (p.eat(TokenKind::LParen)) {
    std::vector<ParsedExpr> items = LANG_TRY(p.gql_expr_list());
    return ParsedExpr{ParsedExpr::InList{negated, boxed(std::move(expr)), std::move(items)}};
  }
  ParsedExpr list = LANG_TRY(p.gql_concat());
  return ParsedExpr{ParsedExpr::InValue{negated, boxed(std::move(expr)), boxed(std::move(list))}};
}

[[gnu::noinline]] ExprResult group(Parser& p) {
  p.advance();
  ExprResult expr = p.gql_expr();
  if (!expr) return expr;
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return expr;
}

[[gnu::noinline]] ExprResult list_literal(Parser& p) {
  p.advance();
  std::vector<ParsedExpr> items;
  if (!p.eat(TokenKind::RBracket)) {
    do {
      items.push_back(LANG_TRY(p.gql_expr()));
    } while (p.eat(TokenKind::Comma));
    LANG_TRY_VOID(p.expect_token(TokenKind::RBracket));
  }
  return ParsedExpr{ParsedExpr::List{std::move(items)}};
}

[[gnu::noinline]] ExprResult word_primary(Parser& p) {
  const TokenKind next = p.peek_at(1).kind;
  if (p.at_keyword("TRUE") || p.at_keyword("FALSE")) {
    const bool value = p.at_keyword("TRUE");
    p.advance();
    return literal_expr(GqlLiteral{GqlLiteral::Bool{value}});
  }
  if (p.eat_keyword("NULL")) return literal_expr(GqlLiteral{GqlLiteral::Null{}});
  if (p.eat_keyword("CASE")) return p.gql_case();
  if (p.at_keyword("EXISTS") && next == TokenKind::LBrace) {
    p.advance();
    return p.exists_body();
  }
  if (p.at_keyword("EXISTS") && next == TokenKind::LParen) {
    return std::unexpected(
        p.syntax_here("`EXISTS` over a graph takes a GQL body in braces, `EXISTS { MATCH ... }`, not a SQL "
                      "subquery in parentheses"));
  }
  if (next == TokenKind::LParen) return p.gql_call();
  return p.gql_property_ref();
}

[[gnu::noinline]] ExprResult no_expression(const Parser& p) {
  if (auto refusal = p.refuse_operator_at_cursor()) return std::unexpected(std::move(*refusal));
  return std::unexpected(p.syntax_here(fmt::format("expected an expression, found `{}`", describe_token(p.current()))));
}

[[gnu::noinline]] ExprResult primary_value(Parser& p) {
  switch (p.current().kind) {
    case TokenKind::Ident: return word_primary(p);
    case TokenKind::QuotedIdent: return p.gql_property_ref();
    case TokenKind::Str: return literal_expr(GqlLiteral{GqlLiteral::Text{p.advance().text}});
    case TokenKind::Number: return literal_expr(GqlLiteral{p.advance().number});
    case TokenKind::Param: return ParsedExpr{ParsedExpr::Param{p.advance().param}};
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
        LANG_TRY_VOID(p.operand());
        LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
      }
      continue;
    }
    levels.push_back(LANG_TRY(p.nest()));
    const GqlCastType target = LANG_TRY(p.gql_cast_target());
    expr = ParsedExpr{ParsedExpr::Cast{target, boxed(std::move(expr))}};
  }
  return expr;
}

}  // namespace

LangResult<ParsedExpr> Parser::gql_expr() {
  auto level = nest();
  if (!level) return std::unexpected(std::move(level.error()));
  ExprResult left = gql_and();
  Nests levels;
  while (left && eat_keyword("OR") && hold_level(*this, levels, left)) {
    join<ParsedExpr::Or>(left, gql_and());
  }
  return left;
}

LangResult<ParsedExpr> Parser::gql_and() {
  ExprResult left = gql_not();
  Nests levels;
  while (left && eat_keyword("AND") && hold_level(*this, levels, left)) {
    join<ParsedExpr::And>(left, gql_not());
  }
  return left;
}

LangResult<ParsedExpr> Parser::gql_not() {
  if (at_keyword("NOT")) return not_prefix(*this);
  ExprResult expr = gql_in();
  if (expr && compare_op_of(current().kind)) comparison(*this, expr);
  if (expr && at_keyword("IS")) apply(*this, expr, null_tests);
  return expr;
}

LangResult<ParsedExpr> Parser::gql_in() {
  ExprResult expr = gql_concat();
  if (!expr) return expr;
  const bool negated = at_keyword("NOT") && at_keyword_at(1, "IN");
  if (!negated && !at_keyword("IN")) return expr;
  advance();
  if (negated) advance();
  return in_tail(*this, std::move(*expr), negated);
}

LangResult<ParsedExpr> Parser::gql_concat() {
  ExprResult left = gql_operator_level(GqlLevel::Additive);
  Nests levels;
  while (left && (at(TokenKind::Concat) || distance_op_of(current().kind)) && hold_level(*this, levels, left)) {
    const TokenKind op = advance().kind;
    join_concat(op, left, gql_operator_level(GqlLevel::Additive));
  }
  return left;
}

LangResult<ParsedExpr> Parser::gql_operator_level(GqlLevel level) {
  auto operand = [this, level]() -> ExprResult {
    switch (level) {
      case GqlLevel::Additive: return gql_operator_level(GqlLevel::Multiplicative);
      case GqlLevel::Multiplicative: return gql_operator_level(GqlLevel::Power);
      case GqlLevel::Power: break;
    }
    return gql_unary();
  };
  ExprResult left = operand();
  Nests levels;
  while (left && arith_op(level, current().kind) && hold_level(*this, levels, left)) {
    const GqlArithOp op = *arith_op(level, advance().kind);
    join_arith(op, left, operand());
  }
  return left;
}

LangResult<ParsedExpr> Parser::gql_unary() {
  if (at(TokenKind::Minus)) return minus_prefix(*this);
  return gql_primary();
}

LangResult<ParsedExpr> Parser::gql_primary() {
  ExprResult expr = primary_value(*this);
  if (expr && at(TokenKind::DoubleColon)) apply(*this, expr, casts);
  return expr;
}

LangResult<ParsedExpr> Parser::gql_property_ref() {
  std::string variable = LANG_TRY(identifier("a variable"));
  if (!eat(TokenKind::Dot)) return ParsedExpr{ParsedExpr::Name{std::move(variable)}};
  if (relation_alias && variable == *relation_alias) {
    std::string column = LANG_TRY(identifier("a column of the relation"));
    return ParsedExpr{ParsedExpr::Name{std::move(column)}};
  }
  std::string property = LANG_TRY(exact_name("a property name"));
  if (at(TokenKind::Dot)) return std::unexpected(syntax_here("a property reference is `variable.property`, one level"));
  return ParsedExpr{ParsedExpr::Property{std::move(variable), std::move(property)}};
}

LangResult<std::vector<ParsedExpr>> Parser::gql_expr_list() {
  std::vector<ParsedExpr> items;
  do {
    items.push_back(LANG_TRY(gql_expr()));
  } while (eat(TokenKind::Comma));
  LANG_TRY_VOID(expect_token(TokenKind::RParen));
  return items;
}

LangResult<ParsedExpr> Parser::gql_case() {
  ParsedExpr::Case result;
  if (!at_keyword("WHEN")) result.operand = boxed(LANG_TRY(gql_expr()));
  while (eat_keyword("WHEN")) {
    ParsedExpr when = LANG_TRY(gql_expr());
    LANG_TRY_VOID(expect_keyword("THEN"));
    ParsedExpr then = LANG_TRY(gql_expr());
    result.arms.push_back(GqlCaseArm{std::move(when), std::move(then)});
  }
  if (result.arms.empty()) return std::unexpected(expected("`WHEN`"));
  if (eat_keyword("ELSE")) result.otherwise = boxed(LANG_TRY(gql_expr()));
  LANG_TRY_VOID(expect_keyword("END"));
  return ParsedExpr{std::move(result)};
}

}  // namespace dravino::lang

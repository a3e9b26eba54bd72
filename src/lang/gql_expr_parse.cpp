// The GQL expression grammar: the precedence levels, the primaries, property
// references, CASE and the postfix casts. Every loop that wraps what it has
// read in one more node holds one nesting level per node until it returns, so
// the tree is never deeper than the nesting limit allows.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "lang/gql_host.h"
#include "lang/parser.h"
#include "lang/try.h"

namespace dravino::lang {
namespace {

// gql_not reports this when a second comparison operator follows a finished comparison, so `a < b
// < c` is an error and is not read as `(a < b) < c`.
constexpr std::string_view kChainedComparison = "comparisons do not chain: write `a = b AND b = c`";

// The result is the token's position in kOps cast to CompareOp, so the array must keep the order
// of the enumerator values: Lt sits at index 2 and becomes code 2. Any other token gives nullopt,
// which gql_not takes as the absence of a comparison.
std::optional<CompareOp> compare_op(TokenKind kind) {
  // The codes of CompareOp, in order: = <> < <= > >=.
  constexpr std::array<TokenKind, 6> kOps = {TokenKind::Eq, TokenKind::NotEq, TokenKind::Lt,
                                             TokenKind::LtEq, TokenKind::Gt, TokenKind::GtEq};
  for (size_t code = 0; code < kOps.size(); ++code) {
    if (kOps[code] == kind) return static_cast<CompareOp>(code);
  }
  return std::nullopt;
}

// Works by position like compare_op, so kOps must follow the enumerator values of DistanceOp.
// gql_concat relies on nullopt to tell `||` and the end of its level from a distance operator.
std::optional<DistanceOp> distance_op(TokenKind kind) {
  // The codes of DistanceOp, in order: <=> <-> <#>.
  constexpr std::array<TokenKind, 3> kOps = {TokenKind::LtEqGt, TokenKind::LtMinusGt, TokenKind::LtHashGt};
  for (size_t code = 0; code < kOps.size(); ++code) {
    if (kOps[code] == kind) return static_cast<DistanceOp>(code);
  }
  return std::nullopt;
}

struct LevelOp {
  TokenKind token;
  GqlArithOp op;
};

// The tables are static because the returned span only points at them and is used after this
// function has returned.
std::span<const LevelOp> level_ops(Parser::GqlLevel level) {
  static constexpr std::array<LevelOp, 2> kAdditive = {{{TokenKind::Plus, GqlArithOp::Add},
                                                        {TokenKind::Minus, GqlArithOp::Sub}}};
  static constexpr std::array<LevelOp, 3> kMultiplicative = {{{TokenKind::Star, GqlArithOp::Mul},
                                                              {TokenKind::Slash, GqlArithOp::Div},
                                                              {TokenKind::Percent, GqlArithOp::Mod}}};
  static constexpr std::array<LevelOp, 1> kPower = {{{TokenKind::Caret, GqlArithOp::Pow}}};
  switch (level) {
    case Parser::GqlLevel::Additive: return kAdditive;
    case Parser::GqlLevel::Multiplicative: return kMultiplicative;
    case Parser::GqlLevel::Power: return kPower;
  }
  // Reached only by a value outside the enumerators; with an empty span no operator matches, and
  // the level passes its operand through.
  return {};
}

ParsedExpr literal_expr(GqlLiteral value) { return ParsedExpr{ParsedExpr::Literal{std::move(value)}}; }

}  // namespace

// Entry point and loosest level. Parentheses, list items, CASE parts and IN lists all come back
// here, so the level taken on entry bounds that recursion. OR folds to the left: `a OR b OR c`
// becomes Or(Or(a, b), c).
LangResult<ParsedExpr> Parser::gql_expr() {
  Nest level = LANG_TRY(nest());
  ParsedExpr left = LANG_TRY(gql_and());
  // Holds the levels of the loop until the function returns. A Nest local to the loop body would
  // be released on every turn while the tree it stands for kept growing.
  std::vector<Nest> levels;
  while (eat_keyword("OR")) {
    levels.push_back(LANG_TRY(nest()));
    ParsedExpr right = LANG_TRY(gql_and());
    left = ParsedExpr{ParsedExpr::Or{boxed(std::move(left)), boxed(std::move(right))}};
  }
  return left;
}

// Binds tighter than OR because gql_expr takes its operands from here: `a OR b AND c` becomes
// Or(a, And(b, c)).
LangResult<ParsedExpr> Parser::gql_and() {
  ParsedExpr left = LANG_TRY(gql_not());
  std::vector<Nest> levels;
  while (eat_keyword("AND")) {
    levels.push_back(LANG_TRY(nest()));
    ParsedExpr right = LANG_TRY(gql_not());
    left = ParsedExpr{ParsedExpr::And{boxed(std::move(left)), boxed(std::move(right))}};
  }
  return left;
}

// NOT covers the whole comparison and the IS tests after it, since the recursion ends in the part
// below: `NOT a = b` becomes Not(Compare(a, b)). Repeated NOTs recurse, each holding its own
// level.
LangResult<ParsedExpr> Parser::gql_not() {
  if (eat_keyword("NOT")) {
    Nest level = LANG_TRY(nest());
    ParsedExpr inner = LANG_TRY(gql_not());
    return ParsedExpr{ParsedExpr::Not{boxed(std::move(inner))}};
  }
  ParsedExpr expr = LANG_TRY(gql_in());
  if (auto op = compare_op(current().kind)) {
    advance();
    ParsedExpr right = LANG_TRY(gql_in());
    if (compare_op(current().kind)) return std::unexpected(syntax_here(std::string(kChainedComparison)));
    expr = ParsedExpr{ParsedExpr::Compare{*op, boxed(std::move(expr)), boxed(std::move(right))}};
  }
  // The IS tests wrap what has been built so far, comparison included: `a = b IS NULL` tests the
  // result of `a = b`. They may repeat, and each adds a node and a level.
  std::vector<Nest> levels;
  while (at_keyword("IS")) {
    const uint64_t is_offset = byte_offset();
    const bool negated = at_keyword_at(1, "NOT");
    // Distance in tokens from `IS` to the word that decides: 1 for `IS NULL`, 2 for `IS NOT NULL`.
    // Nothing is consumed until that word is known to be right.
    const size_t word_at = negated ? 2 : 1;
    if (at_keyword_at(word_at, "MISSING")) {
      return std::unexpected(LangError::unsupported(
          "`IS MISSING` is SQL's: inside a GQL body a missing property reads as NULL, so `IS NULL` is true for it; "
          "PROPERTY_NAMES(x) tells a missing property from a stored null"));
    }
    if (!at_keyword_at(word_at, "NULL")) {
      return std::unexpected(LangError::syntax("`IS` after a value is `IS [NOT] NULL`", is_offset));
    }
    levels.push_back(LANG_TRY(nest()));
    // Consumes `IS` as well as the words after it, hence `<=`: two tokens for `IS NULL`, three for
    // `IS NOT NULL`.
    for (size_t i = 0; i <= word_at; ++i) advance();
    expr = ParsedExpr{ParsedExpr::IsNull{negated, boxed(std::move(expr))}};
  }
  return expr;
}

// Takes at most one IN, with no loop: after `a IN b` a further IN is left unread for the caller.
// Without IN the operand comes back unchanged.
LangResult<ParsedExpr> Parser::gql_in() {
  ParsedExpr expr = LANG_TRY(gql_concat());
  bool negated = false;
  // Both words are checked before either is consumed, so a NOT that does not belong to `NOT IN`
  // stays in place.
  if (at_keyword("NOT") && at_keyword_at(1, "IN")) {
    advance();
    advance();
    negated = true;
  } else if (!eat_keyword("IN")) {
    return expr;
  }
  // A parenthesis right after IN always opens a list: `x IN (y)` is an InList of one item, while
  // `x IN [1, 2]` and `x IN $p` go on to InValue.
  if (eat(TokenKind::LParen)) {
    std::vector<ParsedExpr> items = LANG_TRY(gql_expr_list());
    return ParsedExpr{ParsedExpr::InList{negated, boxed(std::move(expr)), std::move(items)}};
  }
  ParsedExpr list = LANG_TRY(gql_concat());
  return ParsedExpr{ParsedExpr::InValue{negated, boxed(std::move(expr)), boxed(std::move(list))}};
}

// `||` and the distance operators share one level, looser than `+` and `-`, and fold to the left:
// `a || b + c` becomes Concat(a, Add(b, c)), and `a <-> b || c` joins the distance with c.
LangResult<ParsedExpr> Parser::gql_concat() {
  ParsedExpr left = LANG_TRY(gql_operator_level(GqlLevel::Additive));
  std::vector<Nest> levels;
  for (;;) {
    const TokenKind op = current().kind;
    const auto distance = distance_op(op);
    if (op != TokenKind::Concat && !distance) return left;
    advance();
    levels.push_back(LANG_TRY(nest()));
    ParsedExpr right = LANG_TRY(gql_operator_level(GqlLevel::Additive));
    if (distance) {
      left = host(HostForm{HostForm::VectorDistance{*distance, std::move(left), std::move(right)}});
    } else {
      left = ParsedExpr{ParsedExpr::Concat{boxed(std::move(left)), boxed(std::move(right))}};
    }
  }
}

// One body serves three levels; each reads its operands from the next tighter one, and Power reads
// them from gql_unary. `1 + 2 * 3` gives Add(1, Mul(2, 3)). Power folds to the left like the
// others, so `2 ^ 3 ^ 2` is Pow(Pow(2, 3), 2), and a sign binds tighter still: `-2 ^ 2` is Pow(-2,
// 2).
LangResult<ParsedExpr> Parser::gql_operator_level(GqlLevel level) {
  auto operand = [this, level]() -> LangResult<ParsedExpr> {
    switch (level) {
      case GqlLevel::Additive: return gql_operator_level(GqlLevel::Multiplicative);
      case GqlLevel::Multiplicative: return gql_operator_level(GqlLevel::Power);
      case GqlLevel::Power: break;
    }
    return gql_unary();
  };
  const auto ops = level_ops(level);
  ParsedExpr left = LANG_TRY(operand());
  std::vector<Nest> levels;
  for (;;) {
    const LevelOp* found = nullptr;
    for (const LevelOp& op : ops) {
      if (at(op.token)) found = &op;
    }
    if (!found) return left;
    advance();
    levels.push_back(LANG_TRY(nest()));
    ParsedExpr right = LANG_TRY(operand());
    left = ParsedExpr{ParsedExpr::Arith{found->op, boxed(std::move(left)), boxed(std::move(right))}};
  }
}

// A minus before a numeric literal is folded into the literal, so `-5` is a Literal and `- -5`
// folds twice, back to 5. Anything else gets a Neg node. Casts are read by gql_primary, below this
// level, so `-x::t` negates the result of the cast.
LangResult<ParsedExpr> Parser::gql_unary() {
  if (!eat(TokenKind::Minus)) return gql_primary();
  Nest level = LANG_TRY(nest());
  ParsedExpr inner = LANG_TRY(gql_unary());
  if (const auto* lit = inner.as<ParsedExpr::Literal>()) {
    if (const auto* num = std::get_if<GqlLiteral::Num>(&lit->value.value)) {
      return literal_expr(GqlLiteral{num->negated()});
    }
  }
  return ParsedExpr{ParsedExpr::Neg{boxed(std::move(inner))}};
}

// Chooses by the current token, with one more token of lookahead for words, then applies the
// postfix casts to whatever was read. Words are compared in upper case; a quoted identifier skips
// those tests and is always a name.
LangResult<ParsedExpr> Parser::gql_primary() {
  ParsedExpr expr;
  switch (current().kind) {
    case TokenKind::Ident: {
      const std::string word = upper_ascii(current().text);
      const bool call = peek_at(1).kind == TokenKind::LParen;
      if (word == "TRUE" || word == "FALSE") {
        advance();
        expr = literal_expr(GqlLiteral{GqlLiteral::Bool{word == "TRUE"}});
      } else if (word == "NULL") {
        advance();
        expr = literal_expr(GqlLiteral{GqlLiteral::Null{}});
      } else if (word == "CASE") {
        advance();
        expr = LANG_TRY(gql_case());
      } else if (word == "EXISTS" && peek_at(1).kind == TokenKind::LBrace) {
        // The brace is required for this branch. An EXISTS followed by neither a brace nor a
        // parenthesis ends up in gql_property_ref like any other word.
        advance();
        expr = LANG_TRY(exists_body());
      } else if (word == "EXISTS" && call) {
        return std::unexpected(syntax_here(
            "`EXISTS` over a graph takes a GQL body in braces, `EXISTS { MATCH ... }`, not a SQL subquery in "
            "parentheses"));
      } else if (call) {
        expr = LANG_TRY(gql_call());
      } else {
        expr = LANG_TRY(gql_property_ref());
      }
      break;
    }
    case TokenKind::QuotedIdent: expr = LANG_TRY(gql_property_ref()); break;
    case TokenKind::Str: expr = literal_expr(GqlLiteral{GqlLiteral::Text{advance().text}}); break;
    case TokenKind::Number: expr = literal_expr(GqlLiteral{advance().number}); break;
    case TokenKind::Param: expr = ParsedExpr{ParsedExpr::Param{advance().param}}; break;
    case TokenKind::LParen: {
      advance();
      expr = LANG_TRY(gql_expr());
      LANG_TRY_VOID(expect_token(TokenKind::RParen));
      break;
    }
    case TokenKind::LBracket: {
      advance();
      std::vector<ParsedExpr> items;
      // Testing for `]` first is what admits the empty list `[]`; the loop itself needs at least
      // one item.
      if (!eat(TokenKind::RBracket)) {
        do {
          items.push_back(LANG_TRY(gql_expr()));
        } while (eat(TokenKind::Comma));
        LANG_TRY_VOID(expect_token(TokenKind::RBracket));
      }
      expr = ParsedExpr{ParsedExpr::List{std::move(items)}};
      break;
    }
    default: {
      // A specific refusal of the operator at the cursor takes precedence over the general message
      // below.
      if (auto refusal = refuse_operator_at_cursor()) return std::unexpected(std::move(*refusal));
      return std::unexpected(
          syntax_here(fmt::format("expected an expression, found `{}`", describe_token(current()))));
    }
  }
  // Casts chain to the left: in `x::a::b` the cast to b wraps the cast to a.
  std::vector<Nest> levels;
  while (eat(TokenKind::DoubleColon)) {
    // A vector is no value of its own: the cast leaves the operand of a
    // distance operator as it is, and its dimension is not checked here.
    if (eat_keyword("VECTOR")) {
      if (eat(TokenKind::LParen)) {
        LANG_TRY_VOID(operand());
        LANG_TRY_VOID(expect_token(TokenKind::RParen));
      }
      // No node was added, so no nesting level is taken.
      continue;
    }
    levels.push_back(LANG_TRY(nest()));
    GqlCastType target = LANG_TRY(gql_cast_target());
    expr = ParsedExpr{ParsedExpr::Cast{target, boxed(std::move(expr))}};
  }
  return expr;
}

// Yields a Name for `n` and a Property for `n.age`; only the dot decides between them.
LangResult<ParsedExpr> Parser::gql_property_ref() {
  std::string variable = LANG_TRY(identifier("a variable"));
  if (!eat(TokenKind::Dot)) return ParsedExpr{ParsedExpr::Name{std::move(variable)}};
  // The alias wins over a graph variable of the same name, and it is dropped from the result: with
  // the alias `r`, `r.total` becomes Name(total), the same node as a bare `total`.
  if (relation_alias && variable == *relation_alias) {
    std::string column = LANG_TRY(identifier("a column of the relation"));
    return ParsedExpr{ParsedExpr::Name{std::move(column)}};
  }
  std::string property = LANG_TRY(exact_name("a property name"));
  if (at(TokenKind::Dot)) return std::unexpected(syntax_here("a property reference is `variable.property`, one level"));
  return ParsedExpr{ParsedExpr::Property{std::move(variable), std::move(property)}};
}

// The caller has already consumed the opening parenthesis; the closing one is consumed here. At
// least one item is needed, so `()` is an error.
LangResult<std::vector<ParsedExpr>> Parser::gql_expr_list() {
  std::vector<ParsedExpr> items;
  do {
    items.push_back(LANG_TRY(gql_expr()));
  } while (eat(TokenKind::Comma));
  LANG_TRY_VOID(expect_token(TokenKind::RParen));
  return items;
}

// Called with CASE already consumed. Anything but WHEN at this point is the operand, as in `CASE x
// WHEN 1 THEN ...`; without it `operand` stays unset, just as `otherwise` does without ELSE.
LangResult<ParsedExpr> Parser::gql_case() {
  ParsedExpr::Case result;
  if (!at_keyword("WHEN")) result.operand = boxed(LANG_TRY(gql_expr()));
  while (eat_keyword("WHEN")) {
    ParsedExpr when = LANG_TRY(gql_expr());
    LANG_TRY_VOID(expect_keyword("THEN"));
    ParsedExpr then = LANG_TRY(gql_expr());
    result.arms.push_back(GqlCaseArm{std::move(when), std::move(then)});
  }
  // The loop accepts zero arms, so `CASE x END` has to be caught here.
  if (result.arms.empty()) return std::unexpected(expected("`WHEN`"));
  if (eat_keyword("ELSE")) result.otherwise = boxed(LANG_TRY(gql_expr()));
  LANG_TRY_VOID(expect_keyword("END"));
  return ParsedExpr{std::move(result)};
}

}  // namespace dravino::lang

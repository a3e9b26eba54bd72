// The operand grammar: literals, $n, unary minus on numbers, scalar
// subqueries by key, and the `::type` casts that may follow a literal.
#include <array>

#include <fmt/format.h>

#include "lang/debug_render.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/try.h"

namespace dravino::lang {
namespace {

// Casts that leave the value as written.
constexpr std::array<std::string_view, 8> kNeutralCasts = {"INT",    "INTEGER", "BIGINT", "REAL",
                                                           "FLOAT8", "TEXT",    "BYTEA",  "VECTOR"};

}  // namespace

LangResult<Operand> Parser::operand() {
  Nest level = LANG_TRY(nest());
  if (eat(TokenKind::Minus)) {
    Operand inner = LANG_TRY(operand());
    if (const auto* n = inner.as<Operand::Num>()) return Operand{n->negated()};
    return std::unexpected(
        LangError::unsupported(fmt::format("unary minus applies to a number, not to {}", debug_text(inner))));
  }
  if (at(TokenKind::LParen) && at_keyword_at(1, "SELECT")) return scalar_subquery();
  Operand value = LANG_TRY(literal());
  LANG_TRY_VOID(cast_suffix());
  return value;
}

LangResult<Operand> Parser::literal() {
  switch (current().kind) {
    case TokenKind::Ident: {
      if (eat_keyword("NULL")) return Operand{Operand::Null{}};
      if (eat_keyword("TRUE")) return Operand{Operand::Bool{true}};
      if (eat_keyword("FALSE")) return Operand{Operand::Bool{false}};
      if (auto refusal = refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
      break;
    }
    case TokenKind::Str: return Operand{Operand::Str{advance().text}};
    case TokenKind::Number: return Operand{advance().number};
    case TokenKind::Param: return Operand{Operand::Param{advance().param}};
    default: break;
  }
  return std::unexpected(
      syntax_here(fmt::format("expected a literal or a parameter, found `{}`", describe_token(current()))));
}

// (SELECT column FROM table WHERE _key = key): one row read by key.
LangResult<Operand> Parser::scalar_subquery() {
  advance();
  advance();
  std::string column = LANG_TRY(name());
  LANG_TRY_VOID(expect_keyword("FROM"));
  std::string table = LANG_TRY(qualified_name());
  LANG_TRY_VOID(expect_keyword("WHERE"));
  std::string key_column = LANG_TRY(name());
  if (key_column != "_key") {
    return std::unexpected(
        LangError::unsupported("a scalar subquery reads ONE row by key: write `WHERE _key = ...`"));
  }
  LANG_TRY_VOID(expect_token(TokenKind::Eq));
  Operand key = LANG_TRY(operand());
  LANG_TRY_VOID(expect_token(TokenKind::RParen));
  return Operand{Operand::Subquery{
      Box<ScalarSubquery>::make(ScalarSubquery{std::move(column), std::move(table), std::move(key)})}};
}

LangResult<void> Parser::cast_suffix() {
  geo_cast.reset();
  while (eat(TokenKind::DoubleColon)) {
    if (!at(TokenKind::Ident)) return std::unexpected(syntax_here("expected a type after `::`"));
    std::string type = upper_ascii(advance().text);
    bool neutral = false;
    for (std::string_view word : kNeutralCasts) neutral = neutral || type == word;
    if (neutral) continue;
    if (type == "DOUBLE") {
      LANG_TRY_VOID(expect_keyword("PRECISION"));
    } else if (type == "GEOMETRY" || type == "GEOGRAPHY") {
      geo_cast = type == "GEOMETRY";
    } else {
      return std::unexpected(LangError::unsupported(fmt::format("cast `::{}` has no Tier-1 meaning here", type)));
    }
  }
  return {};
}

LangResult<Operand> parse_operand(std::string_view text) {
  Parser parser(LANG_TRY(tokenize(text)));
  Operand value = LANG_TRY(parser.operand());
  LANG_TRY_VOID(parser.expect_token(TokenKind::End));
  return value;
}

}  // namespace dravino::lang

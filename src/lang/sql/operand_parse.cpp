// The operand grammar: literals, $n, unary minus on numbers, scalar
// subqueries by key, pgcrypto calls, and the `::type` casts that may follow
// a literal.
#include <array>

#include <fmt/format.h>

#include "lang/debug_render.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/sql/operand.h"
#include "lang/sql/write_statements.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::Parser;
using front::TokenKind;
using front::describe_token;
using front::tokenize;
using front::upper_ascii;

namespace {

// Casts that leave the value as written.
constexpr std::array<std::string_view, 8> kNeutralCasts = {"INT",    "INTEGER", "BIGINT", "REAL",
                                                           "FLOAT8", "TEXT",    "BYTEA",  "VECTOR"};

LangResult<Operand> literal(Parser& p);
LangResult<Operand> scalar_subquery(Parser& p);

// A name where a value stands, which PostgreSQL reads as a column or a call
// over the row: a value here is fixed before any row is read.
LangError not_a_value(const Parser& p) {
  const bool call = p.at(TokenKind::Ident) && p.peek_at(1).kind == TokenKind::LParen;
  return LangError::unsupported(fmt::format(
      "{} `{}` where a value stands: a value here is a literal, a parameter, a negated number, a scalar subquery "
      "`(SELECT col FROM t WHERE _key = ...)` or a pgcrypto call over these, fixed before any row is read",
      call ? "function" : "column", call ? upper_ascii(p.current().text()) : describe_token(p.current())));
}

}  // namespace

// Inside a GQL body an operand stays a literal, a parameter or a negated
// number: PostgreSQL's forms below are SQL's.
LangResult<Operand> operand(Parser& p) {
  // A call holds its own nesting level, as it does in VALUES.
  std::optional<Operand> call;
  if (!p.gql_mode) {
    p.skip_catalog_qualifier();
    call = LANG_TRY(crypto_call(p));
  }
  if (call) {
    LANG_TRY_VOID(cast_suffix(p));
    return std::move(*call);
  }
  Parser::Nest level = LANG_TRY(p.nest());
  if (p.eat(TokenKind::Minus)) {
    Operand inner = LANG_TRY(operand(p));
    if (const auto* n = inner.as<Operand::Num>()) return Operand{n->negated()};
    return std::unexpected(
        LangError::unsupported(fmt::format("unary minus applies to a number, not to {}", debug_text(inner))));
  }
  if (p.at(TokenKind::LParen) && p.at_keyword_at(1, "SELECT")) return scalar_subquery(p);
  if (!p.gql_mode && p.eat(TokenKind::LParen)) {
    Operand inner = LANG_TRY(operand(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    LANG_TRY_VOID(cast_suffix(p));
    return inner;
  }
  Operand value = LANG_TRY(literal(p));
  LANG_TRY_VOID(cast_suffix(p));
  return value;
}

namespace {

LangResult<Operand> literal(Parser& p) {
  switch (p.current().kind) {
    case TokenKind::Ident: {
      if (p.eat_keyword("NULL")) return Operand{Operand::Null{}};
      if (p.eat_keyword("TRUE")) return Operand{Operand::Bool{true}};
      if (p.eat_keyword("FALSE")) return Operand{Operand::Bool{false}};
      if (auto refusal = p.refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
      if (p.gql_mode) break;
      return std::unexpected(not_a_value(p));
    }
    case TokenKind::QuotedIdent:
      if (p.gql_mode) break;
      return std::unexpected(not_a_value(p));
    case TokenKind::Str: return Operand{Operand::Str{p.advance().text()}};
    case TokenKind::Number: return Operand{p.advance().number()};
    case TokenKind::Param: return Operand{Operand::Param{p.advance().param()}};
    default: break;
  }
  return std::unexpected(
      p.syntax_here(fmt::format("expected a literal or a parameter, found `{}`", describe_token(p.current()))));
}

// (SELECT column FROM table WHERE _key = key): one row read by key.
LangResult<Operand> scalar_subquery(Parser& p) {
  p.advance();
  p.advance();
  std::string column = LANG_TRY(p.name());
  LANG_TRY_VOID(p.expect_keyword("FROM"));
  std::string table = LANG_TRY(p.qualified_name());
  LANG_TRY_VOID(p.expect_keyword("WHERE"));
  std::string key_column = LANG_TRY(p.name());
  if (key_column != "_key") {
    return std::unexpected(
        LangError::unsupported("a scalar subquery reads ONE row by key: write `WHERE _key = ...`"));
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::Eq));
  Operand key = LANG_TRY(operand(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return Operand{Operand::Subquery{
      Box<ScalarSubquery>::make(ScalarSubquery{std::move(column), std::move(table), std::move(key)})}};
}

}  // namespace

LangResult<void> cast_suffix(Parser& p) {
  p.geo_cast.reset();
  while (p.eat(TokenKind::DoubleColon)) {
    if (!p.at(TokenKind::Ident)) return std::unexpected(p.syntax_here("expected a type after `::`"));
    std::string type = upper_ascii(p.advance().text());
    bool neutral = false;
    for (std::string_view word : kNeutralCasts) neutral = neutral || type == word;
    if (neutral) continue;
    if (type == "DOUBLE") {
      LANG_TRY_VOID(p.expect_keyword("PRECISION"));
    } else if (type == "GEOMETRY" || type == "GEOGRAPHY") {
      p.geo_cast = type == "GEOMETRY";
    } else {
      return std::unexpected(LangError::unsupported(fmt::format("cast `::{}` has no Tier-1 meaning here", type)));
    }
  }
  return {};
}

LangResult<Operand> parse_operand(std::string_view text) {
  Parser parser(LANG_TRY(tokenize(text)));
  Operand value = LANG_TRY(operand(parser));
  LANG_TRY_VOID(parser.expect_token(TokenKind::End));
  return value;
}

}  // namespace dravino::lang::sql

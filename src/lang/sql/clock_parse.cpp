// The statement clock as an operand (CURRENT_TIMESTAMP, NOW(), CURRENT_DATE)
// shifted by INTERVAL terms, and INTERVAL literals, both folded to
// microseconds here.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/sql/predicate.h"
#include "lang/try.h"
#include "lang/value/interval.h"

namespace dravino::lang::sql {

using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;
using value::interval_micros;

LangResult<std::optional<Clock>> clock_operand(Parser& p) {
  Clock clock;
  if (p.eat_keyword("CURRENT_TIMESTAMP")) {
    if (p.eat(TokenKind::LParen)) LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  } else if (p.at_keyword("NOW") && p.peek_at(1).kind == TokenKind::LParen) {  // bare, `now` names a column
    p.advance();
    p.advance();
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  } else if (p.eat_keyword("CURRENT_DATE")) {
    clock.date_only = true;
  } else {
    return std::nullopt;
  }
  // Each term is held to 64 bits on its own; so is their sum.
  while (p.at(TokenKind::Plus) || p.at(TokenKind::Minus)) {
    const bool add = p.advance().kind == TokenKind::Plus;
    if (!p.at_keyword("INTERVAL")) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "the clock {} `{}`: the clock moves by INTERVAL terms folded at prepare, such as `now() - interval '7 "
          "days'`",
          add ? "+" : "-", describe_token(p.current()))));
    }
    const int64_t term = LANG_TRY(interval_literal(p));
    const bool overflow = add ? __builtin_add_overflow(clock.offset, term, &clock.offset)
                              : __builtin_sub_overflow(clock.offset, term, &clock.offset);
    if (overflow) {
      return std::unexpected(LangError::unsupported("the folded clock arithmetic overflows i64 microseconds"));
    }
  }
  return clock;
}

LangResult<int64_t> interval_literal(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("INTERVAL"));
  Token magnitude = p.advance();
  if (magnitude.kind != TokenKind::Str) {
    return std::unexpected(LangError::syntax(
        fmt::format("interval takes a quoted magnitude, found `{}`", describe_token(magnitude)), magnitude.offset));
  }
  return interval_micros(magnitude.text());
}

}  // namespace dravino::lang::sql

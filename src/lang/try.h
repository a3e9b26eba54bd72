// Early return of a LangError from a grammar routine:
//   Operand v = LANG_TRY(operand());   LANG_TRY_VOID(expect_token(TokenKind::RParen));
// (a statement expression, which g++ and clang both accept). Keep it out of
// an initializer or argument list that builds another owning value first:
// the early return skips the destruction of what the list already built.
#pragma once

#include <expected>
#include <utility>

#define LANG_TRY(expr)                                                           \
  ({                                                                             \
    auto lang_try_result_ = (expr);                                              \
    if (!lang_try_result_) return std::unexpected(std::move(lang_try_result_.error())); \
    std::move(*lang_try_result_);                                                \
  })

#define LANG_TRY_VOID(expr)                                                      \
  do {                                                                           \
    auto lang_try_result_ = (expr);                                              \
    if (!lang_try_result_) return std::unexpected(std::move(lang_try_result_.error())); \
  } while (0)

// The text search calls shared by WHERE, the select list and CREATE INDEX.
// The analyzer is language-neutral, so 'simple' is the one configuration
// that has a meaning.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/names.h"
#include "lang/sql/operand.h"
#include "lang/sql/text_search.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;
using front::refuse_sql;

LangResult<void> text_search_config(Parser& p) {
  Token config = p.advance();
  if (config.kind == TokenKind::Str) {
    if (eq_ignore_ascii_case(config.text(), "simple")) return {};
    return std::unexpected(LangError::refused(
        fmt::format("to_tsvector('{}', ...)", config.text()),
        "QL_CONTRACT §4.6: analyzer v1 is language-neutral; stemming beyond 'simple' has no atomic.", Tier::Three));
  }
  return std::unexpected(LangError::syntax(
      fmt::format("expected the text search configuration 'simple', found `{}`", describe_token(config)),
      config.offset));
}

// A text vector spans one column: `a || b` is refused.
LangResult<std::string> to_tsvector_call(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("TO_TSVECTOR"));
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  LANG_TRY_VOID(text_search_config(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  std::string column = LANG_TRY(p.name());
  if (p.at(TokenKind::Concat)) return std::unexpected(refuse_sql("||"));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return column;
}

LangResult<TsQuery> to_tsquery_call(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("TO_TSQUERY"));
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  LANG_TRY_VOID(text_search_config(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  Operand source = LANG_TRY(operand(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return TsQuery{std::move(source), true, false};
}

}  // namespace dravino::lang::sql

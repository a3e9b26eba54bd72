// The text search calls shared by WHERE, the select list and CREATE INDEX.
// The analyzer is language-neutral, so 'simple' is the one configuration
// that has a meaning.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/names.h"
#include "lang/try.h"

namespace dravino::lang {

LangResult<void> Parser::text_search_config() {
  Token config = advance();
  if (config.kind == TokenKind::Str) {
    if (eq_ignore_ascii_case(config.text, "simple")) return {};
    return std::unexpected(LangError::refused(
        fmt::format("to_tsvector('{}', ...)", config.text),
        "QL_CONTRACT §4.6: analyzer v1 is language-neutral; stemming beyond 'simple' has no atomic.", Tier::Three));
  }
  return std::unexpected(LangError::syntax(
      fmt::format("expected the text search configuration 'simple', found `{}`", describe_token(config)),
      config.offset));
}

// A text vector spans one column: `a || b` is refused.
LangResult<std::string> Parser::to_tsvector_call() {
  LANG_TRY_VOID(expect_keyword("TO_TSVECTOR"));
  LANG_TRY_VOID(expect_token(TokenKind::LParen));
  LANG_TRY_VOID(text_search_config());
  LANG_TRY_VOID(expect_token(TokenKind::Comma));
  std::string column = LANG_TRY(name());
  if (at(TokenKind::Concat)) return std::unexpected(refuse_sql("||"));
  LANG_TRY_VOID(expect_token(TokenKind::RParen));
  return column;
}

LangResult<TsQuery> Parser::to_tsquery_call() {
  LANG_TRY_VOID(expect_keyword("TO_TSQUERY"));
  LANG_TRY_VOID(expect_token(TokenKind::LParen));
  LANG_TRY_VOID(text_search_config());
  LANG_TRY_VOID(expect_token(TokenKind::Comma));
  Operand source = LANG_TRY(operand());
  LANG_TRY_VOID(expect_token(TokenKind::RParen));
  return TsQuery{std::move(source), true, false};
}

}  // namespace dravino::lang

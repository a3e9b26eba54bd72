/*
 * Reads names and keyword pairs at the parser's cursor; the cursor advances only on a match, so
 * after a failure the same token is still there to be reported or tried another way.
 */
#include "lang/gql/cursor.h"

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/names.h"

namespace dravino::lang::gql {

using front::Parser;
using front::TokenKind;
using front::describe_token;

LangResult<std::string> identifier(Parser& p, std::string_view description) {
  // Quoted names skip the folding: `Abc` becomes `abc`, while a quoted one keeps its capital.
  if (p.at(TokenKind::QuotedIdent)) return p.advance().text();
  if (!p.at(TokenKind::Ident)) return std::unexpected(expected(p, description));
  return ascii_lower(p.advance().text());
}

LangResult<std::string> exact_name(Parser& p, std::string_view description) {
  if (p.at(TokenKind::Ident) || p.at(TokenKind::QuotedIdent)) return p.advance().text();
  return std::unexpected(expected(p, description));
}

bool eat_keyword_pair(Parser& p, std::string_view first, std::string_view second) {
  // Looks one token ahead before consuming anything.
  if (!p.at_keyword(first) || !p.at_keyword_at(1, second)) return false;
  p.advance();
  p.advance();
  return true;
}

LangError expected(const Parser& p, std::string_view description) {
  if (auto refusal = p.refuse_operator_at_cursor()) return std::move(*refusal);
  return p.syntax_here(fmt::format("expected {}, found `{}`", description, describe_token(p.current())));
}

}  // namespace dravino::lang::gql

// What follows IN after a column: a list of values, or a one-column subquery
// over the key (a semi-join through the external-key mapping).
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/try.h"

namespace dravino::lang {

LangResult<Predicate> Parser::in_list(std::string column) {
  if (!eat(TokenKind::LParen)) {
    return std::unexpected(syntax_here(fmt::format("expected `(` after IN, found `{}`", describe_token(current()))));
  }
  if (at_keyword("SELECT")) {
    if (column != "_key") {
      return std::unexpected(LangError::unsupported(
          "IN (SELECT ...) on a column other than the key: the semi-join atomic maps the subquery's values through "
          "the external-key mapping, which only the key column names"));
    }
    advance();
    std::string selected = LANG_TRY(name());
    LANG_TRY_VOID(expect_keyword("FROM"));
    std::string table = LANG_TRY(qualified_name());
    if (!eat(TokenKind::RParen)) {
      return std::unexpected(syntax_here(
          fmt::format("expected `)` to close IN (SELECT ...), found `{}`", describe_token(current()))));
    }
    return Predicate{Predicate::Semi{std::move(table), std::move(selected)}};
  }
  std::vector<Operand> values;
  for (;;) {
    values.push_back(LANG_TRY(operand()));
    if (eat(TokenKind::RParen)) break;
    if (!eat(TokenKind::Comma)) {
      return std::unexpected(
          syntax_here(fmt::format("expected `)` to close IN, found `{}`", describe_token(current()))));
    }
  }
  if (column == "_key") return Predicate{Predicate::KeyInList{std::move(values)}};
  return Predicate{Predicate::InList{std::move(column), std::move(values)}};
}

}  // namespace dravino::lang

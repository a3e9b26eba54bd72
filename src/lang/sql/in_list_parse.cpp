// What follows IN after a column: a list of values, or a one-column subquery
// over the key (a semi-join through the external-key mapping).
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::Parser;
using front::TokenKind;
using front::describe_token;

LangResult<Predicate> in_list(Parser& p, std::string column) {
  if (!p.eat(TokenKind::LParen)) {
    return std::unexpected(p.syntax_here(fmt::format("expected `(` after IN, found `{}`", describe_token(p.current()))));
  }
  if (p.at_keyword("SELECT")) {
    if (column != "_key") {
      return std::unexpected(LangError::unsupported(
          "IN (SELECT ...) on a column other than the key: the semi-join atomic maps the subquery's values through "
          "the external-key mapping, which only the key column names"));
    }
    p.advance();
    std::string selected = LANG_TRY(p.name());
    LANG_TRY_VOID(p.expect_keyword("FROM"));
    std::string table = LANG_TRY(p.qualified_name());
    if (!p.eat(TokenKind::RParen)) {
      return std::unexpected(p.syntax_here(
          fmt::format("expected `)` to close IN (SELECT ...), found `{}`", describe_token(p.current()))));
    }
    return Predicate{Predicate::Semi{std::move(table), std::move(selected)}};
  }
  std::vector<Operand> values;
  for (;;) {
    // Refused here, not once the whole list is read: a list of a million
    // values would cost seconds and gigabytes before the planner said no.
    if (values.size() == kMaxInListValues) {
      return std::unexpected(p.syntax_here(fmt::format(
          "an IN list holds at most {} values: each is one leaf of a boolean filter, which has at most {}",
          kMaxInListValues, kMaxInListValues)));
    }
    values.push_back(LANG_TRY(operand(p)));
    if (p.eat(TokenKind::RParen)) break;
    if (!p.eat(TokenKind::Comma)) {
      return std::unexpected(
          p.syntax_here(fmt::format("expected `)` to close IN, found `{}`", describe_token(p.current()))));
    }
  }
  if (column == "_key") return Predicate{Predicate::KeyInList{std::move(values)}};
  return Predicate{Predicate::InList{std::move(column), std::move(values)}};
}

}  // namespace dravino::lang::sql

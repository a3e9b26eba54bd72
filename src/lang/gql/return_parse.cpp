// GQL result clauses: RETURN's items, GROUP BY, ORDER BY, OFFSET and LIMIT,
// and the item list of the outer SELECT around GRAPH_TABLE.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/gql/cursor.h"
#include "lang/gql/expr.h"
#include "lang/gql/return.h"
#include "lang/try.h"

namespace dravino::lang::gql {

using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;

// Reads the clauses in one fixed order, each of them optional; a clause out of that order, such as
// an OFFSET after LIMIT, is left unread for the caller.
LangResult<ReturnClause> return_clause(Parser& p) {
  ReturnClause ret;
  ret.distinct = p.eat_keyword("DISTINCT");
  // With bare_names false the position is never compared, so 0 is only a filler, and a name here
  // needs AS.
  OutputItems items = LANG_TRY(output_items(p, false, 0));
  ret.star = items.star;
  ret.items = std::move(items.items);
  ret.group_by = LANG_TRY(gql_group_by(p));
  ret.order_by = LANG_TRY(gql_order_by(p));
  if (p.eat_keyword("OFFSET")) ret.offset = LANG_TRY(row_count(p, "OFFSET"));
  if (p.eat_keyword("LIMIT")) ret.limit = LANG_TRY(row_count(p, "LIMIT"));
  return ret;
}

LangResult<OutputItems> output_items(Parser& p, bool bare_names, size_t from_position) {
  OutputItems out;
  // A star stands alone: in `*, a` the comma is left unread.
  if (p.eat(TokenKind::Star)) {
    out.star = true;
    return out;
  }
  do {
    OutputItem item{LANG_TRY(gql_expr(p)), std::nullopt};
    // At this point the expression has been read and the parser stands on the token after it. In
    // `a b FROM` that is `b`, a name; in `a FROM` it is the token at from_position, which must not
    // be taken for one.
    const bool bare = bare_names && p.position() != from_position &&
                      (p.at(TokenKind::Ident) || p.at(TokenKind::QuotedIdent));
    // AS itself can satisfy the test above, so it is dropped here and identifier reads the word
    // behind it.
    if (bare) p.eat_keyword("AS");
    if (bare || p.eat_keyword("AS")) item.name = LANG_TRY(identifier(p, "an output column name"));
    out.items.push_back(std::move(item));
  } while (p.eat(TokenKind::Comma));
  return out;
}

LangResult<std::optional<std::vector<ParsedExpr>>> gql_group_by(Parser& p) {
  // Absence is nullopt rather than an empty list; once the keywords are read, the loop demands at
  // least one key.
  if (!eat_keyword_pair(p, "GROUP", "BY")) return std::nullopt;
  std::vector<ParsedExpr> keys;
  do {
    keys.push_back(LANG_TRY(gql_expr(p)));
  } while (p.eat(TokenKind::Comma));
  return keys;
}

LangResult<std::vector<GqlOrderKey>> gql_order_by(Parser& p) {
  std::vector<GqlOrderKey> keys;
  if (!eat_keyword_pair(p, "ORDER", "BY")) return keys;
  do {
    GqlOrderKey key{LANG_TRY(gql_expr(p)), false};
    // Ascending is the default, so ASC is read and changes nothing.
    key.descending = p.eat_keyword("DESC");
    if (!key.descending) p.eat_keyword("ASC");
    keys.push_back(std::move(key));
  } while (p.eat(TokenKind::Comma));
  return keys;
}

// The token is consumed before it is judged; its offset places the error. A parameter's value is
// not known here, so only literals are range-checked.
LangResult<RowCount> row_count(Parser& p, std::string_view keyword) {
  const Token t = p.advance();
  if (t.kind == TokenKind::Param) return RowCount{RowCount::Param{t.param()}};
  if (t.kind == TokenKind::Number && t.number().integer && !t.number().exact.negative) {
    // The largest literal accepted is 9007199254740991, which is 2^53 - 1.
    if (!t.number().exact.beyond && t.number().exact.magnitude < kExactCountLimit) {
      return RowCount{RowCount::Literal{t.number().exact.magnitude}};
    }
    return std::unexpected(LangError::syntax(
        fmt::format("{0} {1} is not below 2^53, where a literal count is read exactly; bind it as a parameter "
                    "(`{0} $1`), which reaches 9223372036854775807",
                    keyword, describe_token(t)),
        t.offset));
  }
  return std::unexpected(LangError::syntax(
      fmt::format("{} is a whole number from 0 or a parameter `$n`, found `{}`", keyword, describe_token(t)),
      t.offset));
}

}  // namespace dravino::lang::gql

// GQL result clauses: RETURN's items, GROUP BY, ORDER BY, OFFSET and LIMIT,
// and the item list of the outer SELECT around GRAPH_TABLE.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/try.h"

namespace dravino::lang {

LangResult<ReturnClause> Parser::return_clause() {
  ReturnClause ret;
  ret.distinct = eat_keyword("DISTINCT");
  OutputItems items = LANG_TRY(output_items(false, 0));
  ret.star = items.star;
  ret.items = std::move(items.items);
  ret.group_by = LANG_TRY(gql_group_by());
  ret.order_by = LANG_TRY(gql_order_by());
  if (eat_keyword("OFFSET")) ret.offset = LANG_TRY(row_count("OFFSET"));
  if (eat_keyword("LIMIT")) ret.limit = LANG_TRY(row_count("LIMIT"));
  return ret;
}

LangResult<Parser::OutputItems> Parser::output_items(bool bare_names, size_t from_position) {
  OutputItems out;
  if (eat(TokenKind::Star)) {
    out.star = true;
    return out;
  }
  do {
    OutputItem item{LANG_TRY(gql_expr()), std::nullopt};
    const bool bare = bare_names && position() != from_position &&
                      (at(TokenKind::Ident) || at(TokenKind::QuotedIdent));
    if (bare) eat_keyword("AS");
    if (bare || eat_keyword("AS")) item.name = LANG_TRY(identifier("an output column name"));
    out.items.push_back(std::move(item));
  } while (eat(TokenKind::Comma));
  return out;
}

LangResult<std::optional<std::vector<ParsedExpr>>> Parser::gql_group_by() {
  if (!eat_keyword_pair("GROUP", "BY")) return std::nullopt;
  std::vector<ParsedExpr> keys;
  do {
    keys.push_back(LANG_TRY(gql_expr()));
  } while (eat(TokenKind::Comma));
  return keys;
}

LangResult<std::vector<GqlOrderKey>> Parser::gql_order_by() {
  std::vector<GqlOrderKey> keys;
  if (!eat_keyword_pair("ORDER", "BY")) return keys;
  do {
    GqlOrderKey key{LANG_TRY(gql_expr()), false};
    key.descending = eat_keyword("DESC");
    if (!key.descending) eat_keyword("ASC");
    keys.push_back(std::move(key));
  } while (eat(TokenKind::Comma));
  return keys;
}

LangResult<RowCount> Parser::row_count(std::string_view keyword) {
  const Token t = advance();
  if (t.kind == TokenKind::Param) return RowCount{RowCount::Param{t.param}};
  if (t.kind == TokenKind::Number && t.number.integer && !t.number.exact.negative) {
    if (!t.number.exact.beyond && t.number.exact.magnitude < kExactCountLimit) {
      return RowCount{RowCount::Literal{t.number.exact.magnitude}};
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

}  // namespace dravino::lang

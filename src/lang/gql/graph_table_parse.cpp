// SELECT ... FROM GRAPH_TABLE (graph <GQL body>) [alias] and its outer
// clauses. Read out of textual order: the relation first (so the alias is
// known), then the select list, then the clauses after the relation.
#include <array>

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/gql/body.h"
#include "lang/gql/cursor.h"
#include "lang/gql/expr.h"
#include "lang/gql/graph_table.h"
#include "lang/gql/return.h"
#include "lang/try.h"

namespace dravino::lang::gql {

using front::Parser;
using front::Token;
using front::TokenKind;
using front::refuse_gql;
using front::refuse_sql;
using front::upper_ascii;

namespace {

constexpr std::string_view kDistinctOn =
    "QL_CONTRACT §4.7: DISTINCT is a group with no accumulators; DISTINCT ON picks a representative ROW per group, "
    "which needs a per-group ranking the aggregate atomic does not have.";

// Sets the GQL state of the cursor for one phase and puts back what was
// there on every way out.
class GqlScope {
 public:
  // Each exchange saves the old value and sets the new one in one step. `alias` is taken by value,
  // so a caller may pass the parser's own `relation_alias` to keep it unchanged.
  GqlScope(Parser& p, std::optional<std::string> alias)
      : p_(p), gql_mode_(std::exchange(p.gql_mode, true)), alias_(std::exchange(p.relation_alias, std::move(alias))) {}
  // A copy would put the saved state back a second time.
  GqlScope(const GqlScope&) = delete;
  GqlScope& operator=(const GqlScope&) = delete;
  ~GqlScope() {
    p_.gql_mode = gql_mode_;
    p_.relation_alias = std::move(alias_);
  }

 private:
  Parser& p_;
  bool gql_mode_;
  std::optional<std::string> alias_;
};

// The SQL/PGQ `COLUMNS (...)` body at bracket depth 0 of the GRAPH_TABLE
// parentheses, looked for before the body is read so that its refusal wins
// over whatever the body grammar would say.
bool columns_ahead(const Parser& p) {
  // Counts brackets from just inside the GRAPH_TABLE parenthesis and only peeks, so the cursor
  // does not move.
  int depth = 0;
  bool after_dot = false;
  for (size_t k = 0;; ++k) {
    const Token& t = p.peek_at(k);
    switch (t.kind) {
      case TokenKind::LParen:
      case TokenKind::LBrace:
      case TokenKind::LBracket: ++depth; break;
      case TokenKind::RParen:
      case TokenKind::RBrace:
      case TokenKind::RBracket:
        // A closing bracket at depth 0 ends the relation, so a COLUMNS after it is not looked at.
        if (depth == 0) return false;
        --depth;
        break;
      case TokenKind::End: return false;
      case TokenKind::Ident:
        // The dot test lets a property be named so: in `n.columns (` the word follows a dot and
        // does not count. Nor does a quoted name, which is another token kind.
        if (depth == 0 && !after_dot && upper_ascii(t.text()) == "COLUMNS" &&
            p.peek_at(k + 1).kind == TokenKind::LParen) {
          return true;
        }
        break;
      default: break;
    }
    after_dot = t.kind == TokenKind::Dot;
  }
}

// Every word tested here is also in can_be_alias's list. Otherwise the LEFT of `LEFT JOIN` would
// be taken as the relation's alias and the join would not be noticed.
bool at_join(const Parser& p) {
  if (p.at(TokenKind::Comma)) return true;
  for (std::string_view word : {"JOIN", "LEFT", "FULL", "INNER", "RIGHT", "CROSS", "NATURAL"}) {
    if (p.at_keyword(word)) return true;
  }
  return false;
}

}  // namespace

bool can_be_alias(std::string_view word) {
  // A clause word absent from this list would be swallowed as an alias when it directly follows
  // the relation.
  static constexpr std::array<std::string_view, 17> kClauseWords = {
      "JOIN",  "LEFT",  "FULL",  "WHERE",  "GROUP",  "ORDER",  "LIMIT",  "UNION",   "INNER",
      "RIGHT", "CROSS", "HAVING", "OFFSET", "EXCEPT", "WINDOW", "NATURAL", "INTERSECT",
  };
  for (std::string_view w : kClauseWords) {
    if (w == word) return false;
  }
  return true;
}

LangResult<GraphTableSelect> graph_table_select(Parser& p, size_t distance_to_from) {
  LANG_TRY_VOID(p.expect_keyword("SELECT"));
  const size_t list_start = p.position();
  // The distance counts from SELECT, while `list_start` is already one token past it. For `SELECT
  // a FROM` at position 0, the list starts at 1, the distance is 2, and FROM is at 1 + 2 - 1 = 2.
  const size_t from_position = list_start + distance_to_from - 1;
  p.rewind(from_position + 1);

  GraphTableSelect select;
  LANG_TRY_VOID(p.expect_keyword("GRAPH_TABLE"));
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  select.graph = LANG_TRY(p.name());
  {
    // Turns on GQL mode for the body alone and leaves the alias as it was. The block ends before
    // the relation's own alias is read.
    GqlScope scope(p, p.relation_alias);
    if (columns_ahead(p)) return std::unexpected(refuse_gql("COLUMNS"));
    select.body = LANG_TRY(gql_body(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  }
  // After AS any identifier the reader accepts will do. Without AS, an unquoted word must first
  // pass can_be_alias.
  if (p.eat_keyword("AS")) {
    select.alias = LANG_TRY(identifier(p, "the relation's alias"));
  } else if (p.at(TokenKind::QuotedIdent) || (p.at(TokenKind::Ident) && can_be_alias(upper_ascii(p.current().text())))) {
    select.alias = LANG_TRY(identifier(p, "the relation's alias"));
  }
  // Marks where the outer clauses start, so parsing can resume there after the jump back to the
  // select list.
  const size_t tail = p.position();

  p.rewind(list_start);
  // Stays in force to the end of the function, so the select list and all later clauses can use
  // the alias.
  GqlScope scope(p, select.alias);
  OuterSelect outer;
  outer.projection.distinct = p.eat_keyword("DISTINCT");
  if (outer.projection.distinct && p.at_keyword("ON")) {
    return std::unexpected(LangError::refused("DISTINCT ON", kDistinctOn, Tier::Three));
  }
  OutputItems items = LANG_TRY(output_items(p, true, from_position));
  // The list must end exactly at the FROM found beforehand; stopping short means a token it could
  // not use.
  if (p.position() != from_position) return std::unexpected(expected(p, "`,` or `FROM`"));
  outer.projection.star = items.star;
  outer.projection.items = std::move(items.items);

  p.rewind(tail);
  if (at_join(p)) return std::unexpected(refuse_sql("JOIN"));
  if (p.eat_keyword("WHERE")) outer.where_condition = LANG_TRY(gql_expr(p));
  outer.projection.group_by = LANG_TRY(gql_group_by(p));
  if (p.eat_keyword("HAVING")) outer.having = LANG_TRY(gql_expr(p));
  outer.projection.order_by = LANG_TRY(gql_order_by(p));
  // Takes OFFSET and LIMIT in either order, once each. A repeated one ends the loop and stays at
  // the cursor.
  for (;;) {
    if (!outer.projection.offset && p.eat_keyword("OFFSET")) {
      outer.projection.offset = LANG_TRY(row_count(p, "OFFSET"));
    } else if (!outer.projection.limit && p.eat_keyword("LIMIT")) {
      outer.projection.limit = LANG_TRY(row_count(p, "LIMIT"));
    } else {
      break;
    }
  }
  const ReturnClause& projection = outer.projection;
  // An alias alone does not count as an outer clause: `SELECT * FROM GRAPH_TABLE (...) t` is still
  // bare and leaves `outer` unset.
  const bool bare = !projection.distinct && projection.star && !outer.where_condition && !projection.group_by &&
                    !outer.having && projection.order_by.empty() && !projection.offset && !projection.limit;
  if (!bare) select.outer = std::move(outer);
  return select;
}

}  // namespace dravino::lang::gql

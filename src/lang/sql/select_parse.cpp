// The SELECT grammar: clauses in one fixed order, over one relation.
//   SELECT [DISTINCT] item {, item} FROM relation [[AS] alias] [WHERE cond]
//   [GROUP BY key] [HAVING terms] [ORDER BY key [ASC|DESC]] [LIMIT n]
// Constructs outside that shape are refused where they are met.
#include <array>
#include <span>

#include <fmt/format.h>

#include "lang/debug_render.h"
#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/names.h"
#include "lang/sql/operand.h"
#include "lang/sql/rank_expr.h"
#include "lang/sql/select_statement.h"
#include "lang/sql/where_expr.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::ExactInt;
using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;
using front::refuse_sql;

namespace {

constexpr std::string_view kDistinctOn =
    "QL_CONTRACT §4.7: DISTINCT is a group with no accumulators; DISTINCT ON picks a representative ROW per group, "
    "which needs a per-group ranking the aggregate atomic does not have.";
constexpr std::string_view kOrderByTwoKeys =
    "QL_CONTRACT §5 deviation 3: ORDER BY takes ONE key; an expression is one key (the Score atomic). Two keys are a "
    "refusal because there is no second-key atomic: a page ranks by one RankKey.";
constexpr std::string_view kCountDistinct =
    "QL_CONTRACT §4.7: an aggregate over DISTINCT values needs a per-group distinct set, which is a second unbounded "
    "structure inside each group; the bounded atomic here is one accumulator per group.";
constexpr std::string_view kGroupByTwoKeys =
    "QL_CONTRACT §4.7: GROUP BY takes ONE key. A composite key has no atomic: the streaming shape is the statement "
    "that ONE index's own order delivers the groups contiguously, and two columns are not one index's order.";

// Words after a relation that are not its alias.
constexpr std::array<std::string_view, 15> kNotAnAlias = {"JOIN",   "LEFT",  "FULL",   "WHERE",  "GROUP",
                                                         "ORDER",  "LIMIT", "UNION",  "INNER",  "RIGHT",
                                                         "CROSS",  "HAVING", "OFFSET", "WINDOW", "NATURAL"};
// Each of these words is in kNotAnAlias too, and has to stay there: a join word missing from that
// list would be read as the relation's alias, and select() would no longer see it at the cursor
// when it checks for a join.
constexpr std::array<std::string_view, 7> kJoinWords = {"JOIN", "LEFT", "FULL", "INNER", "RIGHT", "CROSS", "NATURAL"};
// Words that may follow a GROUP BY key.
constexpr std::array<std::string_view, 5> kAfterGroupKey = {"ORDER", "LIMIT", "UNION", "HAVING", "OFFSET"};

// Given by select() when the statement ends right after its select list, as in `SELECT 1`.
constexpr std::string_view kFromless =
    "SELECT without FROM answers a literal, a parameter, a pgcrypto call, `a = b` of two of these, or a server value "
    "(version(), current_database(), current_setting('...') and the others); any other expression is computed over "
    "the rows of a table, so write it in a SELECT ... FROM that table";

// Looks `k` tokens ahead, 0 being the token at the cursor, and consumes nothing, so callers can
// test a word before they decide who reads it.
template <size_t N>
bool at_any_keyword(const Parser& p, const std::array<std::string_view, N>& words, size_t k = 0) {
  for (std::string_view w : words) {
    if (p.at_keyword_at(k, w)) return true;
  }
  return false;
}

// Whether the GROUP BY key ends `k` tokens ahead.
bool group_key_ends(const Parser& p, size_t k) {
  // A comma counts as an end although a second key is refused. That way `GROUP BY 1, 2` still
  // reads its 1 as a position, and the comma is then met by the two-key refusal in group_by().
  const TokenKind kind = p.peek_at(k).kind;
  return kind == TokenKind::Semicolon || kind == TokenKind::End || kind == TokenKind::Comma ||
         at_any_keyword(p, kAfterGroupKey, k);
}

// The match ignores case for quoted names as well, so `"PG_CATALOG"` is taken for the catalog
// schema just like the bare word.
bool is_catalog_schema(const Token& t) {
  return (t.kind == TokenKind::Ident || t.kind == TokenKind::QuotedIdent) &&
         (eq_ignore_ascii_case(t.text(), "pg_catalog") || eq_ignore_ascii_case(t.text(), "information_schema"));
}

// The relation as the compiler looks it up: a collection's stored name, or
// "pg_catalog.t" / "information_schema.t" for the catalog schemas.
LangResult<std::string> relation(Parser& p) {
  // The dot is required: a lone `pg_catalog` with no table after it is read as an ordinary
  // relation name by the last line.
  if (is_catalog_schema(p.current()) && p.peek_at(1).kind == TokenKind::Dot) {
    const uint64_t offset = p.byte_offset();
    // Only the schema is lowered here, so `PG_CATALOG.t` and `pg_catalog.t` give the same prefix.
    // The table part is kept as relation_name_part() returns it. The second advance steps over the
    // dot that was checked above.
    std::string schema = ascii_lower(p.advance().text());
    p.advance();
    std::string table = LANG_TRY(p.relation_name_part(offset));
    if (p.at(TokenKind::Dot)) return std::unexpected(LangError::unsupported(std::string(kThreePartName)));
    return schema + "." + table;
  }
  return p.qualified_name();
}

// Compares exact upper-case spellings, so the caller has to pass a word that is already
// upper-cased; `count` in lower case would give no function.
std::optional<AggregateFunction> aggregate_function(std::string_view upper) {
  if (upper == "COUNT") return AggregateFunction::Count;
  if (upper == "SUM") return AggregateFunction::Sum;
  if (upper == "MIN") return AggregateFunction::Min;
  if (upper == "MAX") return AggregateFunction::Max;
  if (upper == "AVG") return AggregateFunction::Avg;
  return std::nullopt;
}

// The select item that a whole number names in ORDER BY or GROUP BY, counted
// from 1. A `*` at or before it stands for columns only the catalog knows.
LangResult<const SelectItem*> item_at(std::span<const SelectItem> items, const Token& written,
                                      std::string_view clause) {
  // These tests come before any indexing and keep n within 1 to items.size(). With two items,
  // `ORDER BY 3` and `ORDER BY 0` both fail here, and a number flagged `beyond` fails whatever its
  // magnitude says.
  const ExactInt n = written.number().exact;
  if (n.beyond || n.magnitude == 0 || n.magnitude > items.size()) {
    return std::unexpected(LangError::sql(
        fmt::format("{} position {} is not in select list", clause, describe_token(written)), "42P10"));
  }
  // Only the items up to and including the n-th are scanned, since a later `*` does not shift the
  // position. `SELECT a, * ... ORDER BY 1` passes, while `SELECT *, a ... ORDER BY 2` is refused
  // because the second written item need not be the second column.
  for (size_t i = 0; i < n.magnitude; ++i) {
    if (items[i].expr.as<SelectExpr::Star>()) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "{} {}: the position counts the columns `*` stands for, which only the catalog knows; name the column",
          clause, describe_token(written))));
    }
  }
  // The pointer leads into the caller's own list, so it holds only while that list is neither
  // changed nor destroyed.
  return &items[n.magnitude - 1];
}

// The name by which ORDER BY reaches an aggregate item: its alias, or its
// function without one. An item of the same name elsewhere would be reached
// instead, so it is refused.
std::optional<std::string> aggregate_order_name(std::span<const SelectItem> items, const SelectItem& item) {
  // An alias wins over the item's own name. Items such as `*`, `_key`, `_id` or an expression have
  // no name here unless they are aliased, so they cannot clash with an aggregate.
  const auto name_of = [](const SelectItem& i) -> std::optional<std::string> {
    if (i.alias) return *i.alias;
    if (const auto* a = i.expr.as<SelectExpr::Aggregate>()) return std::string(aggregate_function_name(a->function));
    if (const auto* c = i.expr.as<SelectExpr::Column>()) return c->name;
    return std::nullopt;
  };
  const std::optional<std::string> name = name_of(item);
  // Items are told apart by address, so `item` must be an element of `items` and not a copy, or it
  // would clash with itself. `SELECT sum(a), sum(b)` gives the name `sum` twice and so no result;
  // `SELECT sum(a) AS x, sum(b)` gives `x` for the first and `sum` for the second.
  for (const SelectItem& other : items) {
    if (&other != &item && name_of(other) == name) return std::nullopt;
  }
  return name;
}

// ORDER BY n: the n-th select item as ORDER BY names it.
LangResult<OrderKey> positional_order(std::span<const SelectItem> items, const Token& written) {
  const SelectItem& item = *LANG_TRY(item_at(items, written, "ORDER BY"));
  // The column's own name is used and not its alias: with `SELECT price AS p`, `ORDER BY 1` orders
  // by `price`.
  if (const auto* c = item.expr.as<SelectExpr::Column>()) return OrderKey{OrderKey::Column{c->name}};
  if (item.expr.as<SelectExpr::Key>()) return OrderKey{OrderKey::Column{"_key"}};
  if (item.expr.as<SelectExpr::Id>()) return OrderKey{OrderKey::Column{"_id"}};
  if (item.expr.as<SelectExpr::Aggregate>()) {
    // An aggregate item has a name in every case, from its alias or its function, so an empty
    // result here can only mean a clash with another item.
    if (auto name = aggregate_order_name(items, item)) return OrderKey{OrderKey::Column{std::move(*name)}};
    return std::unexpected(LangError::unsupported(fmt::format(
        "ORDER BY {}: another select item has the name of this aggregate; give it an alias (`AS n`) and order by that",
        describe_token(written))));
  }
  return std::unexpected(LangError::unsupported(fmt::format(
      "ORDER BY {}: the item at that position is an expression, which ORDER BY reaches by writing it again (or a "
      "column, an aggregate's alias, `_key` or `_id`)",
      describe_token(written))));
}

// The count after LIMIT: a literal whole number, which sizes the plan's
// pages when the statement is prepared.
LangResult<uint64_t> limit_count(Parser& p) {
  // Only a minus directly before a number gets the error for a negative limit. A minus before
  // anything else falls through to the syntax error below.
  if (p.at(TokenKind::Minus) && p.peek_at(1).kind == TokenKind::Number) {
    return std::unexpected(LangError::sql("LIMIT must not be negative", "2201W"));
  }
  // Parameters and fractional numbers are valid tokens in the wrong role, so they are refused as
  // unsupported with advice, apart from the syntax error for tokens that are no count at all.
  if (p.at(TokenKind::Param) || (p.at(TokenKind::Number) && !p.current().number().integer)) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "LIMIT {}: the count is a literal whole number, fixed when the statement is prepared; write the number",
        describe_token(p.current()))));
  }
  Token count = p.advance();
  if (count.kind != TokenKind::Number) {
    return std::unexpected(p.syntax_here(fmt::format("LIMIT needs a whole number, found `{}`", describe_token(count))));
  }
  // A literal too large for 64 bits is clamped to the largest value and does not fail.
  return count.number().exact.saturating_u64();
}

// ORDER BY keys that are not a ranking expression: a column, a text score,
// a vector distance to a literal or parameter, a nearest walk from a point.
LangResult<OrderKey> classify_order(RankExpr expr) {
  // The kind of order is decided by the root node alone. `v <-> '[1,2]'` has a distance at its
  // root and becomes a Vector order, while `(v <-> '[1,2]') * 2` has a product there and goes to
  // rank_expr() as a Score. The direction is left at its default for order_by() to set.
  if (auto* column = std::get_if<RankExpr::Column>(&expr.node)) return OrderKey{OrderKey::Column{column->name}};
  if (auto* bm25 = std::get_if<RankExpr::Bm25>(&expr.node)) {
    return OrderKey{OrderKey::Text{std::move(bm25->column), std::move(bm25->query)}};
  }
  auto* distance = std::get_if<RankExpr::Distance>(&expr.node);
  if (!distance) return OrderKey{OrderKey::Score{LANG_TRY(rank_expr(std::move(expr)))}};
  // This refers into `expr`, which therefore must not be moved as a whole from here on; the
  // branches below move single members out of it.
  RankExpr& right = *distance->right;
  if (auto* s = std::get_if<RankExpr::Str>(&right.node)) {
    return OrderKey{OrderKey::Vector{distance->column, distance->op, Operand{Operand::Str{std::move(s->text)}}}};
  }
  if (auto* param = std::get_if<RankExpr::Param>(&right.node)) {
    return OrderKey{OrderKey::Vector{distance->column, distance->op, Operand{Operand::Param{param->number}}}};
  }
  if (auto* geo = std::get_if<RankExpr::Geo>(&right.node)) {
    auto* point = std::get_if<GeoArg::Point>(&geo->arg.value);
    if (!point) return std::unexpected(LangError::unsupported("ORDER BY <-> takes a point: the nearest walk starts at one centre"));
    // The operator is checked before the key is built because Nearest has no field for it: once
    // built, the key stands for `<->` alone.
    if (distance->op != DistanceOp::L2) {
      return std::unexpected(LangError::unsupported(
          "the PostGIS KNN operator is `<->`; `<=>` and `<#>` are pgvector's and take a vector"));
    }
    return OrderKey{OrderKey::Nearest{distance->column, std::move(point->point)}};
  }
  return std::unexpected(LangError::unsupported(fmt::format(
      "the right side of a distance operator is a vector literal, a parameter or a point; found {}", debug_text(right))));
}

}  // namespace

// Reads each clause at most once and in one order, so a clause out of place is not consumed by the
// tests above it. The first failure ends the parse and the partly filled statement is dropped. On
// success the cursor stands after the last clause read; the function does not itself demand the
// end of the input or a semicolon.
LangResult<SelectStatement> select(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("SELECT"));
  SelectStatement s;
  s.distinct = p.eat_keyword("DISTINCT");
  if (s.distinct && p.at_keyword("ON")) {
    return std::unexpected(LangError::refused("DISTINCT ON", kDistinctOn, Tier::Three));
  }
  // The loop body runs before its test, which is what keeps `items` from being empty. The list is
  // complete before GROUP BY and ORDER BY are read, since both resolve positions against it.
  do {
    s.items.push_back(LANG_TRY(select_item(p)));
  } while (p.eat(TokenKind::Comma));
  // Tested ahead of the expected FROM, so that `SELECT 1` is answered with the explanation and not
  // with a plain complaint about a missing keyword.
  if (p.at(TokenKind::End) || p.at(TokenKind::Semicolon)) {
    return std::unexpected(LangError::unsupported(std::string(kFromless)));
  }
  LANG_TRY_VOID(p.expect_keyword("FROM"));

  // `FROM ALL` leaves `relation` absent and reads no alias. A dot after the word makes it the
  // first part of a name, so `FROM all.t` goes to the other branch.
  if (p.at_keyword("ALL") && p.peek_at(1).kind != TokenKind::Dot) {
    p.advance();
  } else {
    s.relation = LANG_TRY(relation(p));
    // The alias is read and dropped: names are resolved against the one relation.
    const bool alias = p.eat_keyword("AS") || p.at(TokenKind::QuotedIdent) ||
                       (p.at(TokenKind::Ident) && !at_any_keyword(p, kNotAnAlias));
    // The excluded words matter only for a bare word. After AS, or in quotes, such a word is not
    // checked against the list, so `FROM t "limit"` has an alias while `FROM t LIMIT 5` has none.
    if (alias) LANG_TRY_VOID(p.name());
  }
  // Checked once the alias is out of the way, so `FROM a x JOIN b` and `FROM a, b` are both caught
  // and get the same refusal.
  if (at_any_keyword(p, kJoinWords) || p.at(TokenKind::Comma)) return std::unexpected(refuse_sql("JOIN"));

  if (p.eat_keyword("WHERE")) s.conjuncts = LANG_TRY(where_clause(p));
  if (p.at_keyword("WINDOW")) return std::unexpected(refuse_sql("OVER"));
  if (p.eat_keyword("GROUP")) {
    LANG_TRY_VOID(p.expect_keyword("BY"));
    s.group_by = LANG_TRY(group_by(p, s.items));
  }
  if (p.eat_keyword("HAVING")) s.having = LANG_TRY(having(p));
  if (p.eat_keyword("ORDER")) {
    LANG_TRY_VOID(p.expect_keyword("BY"));
    s.order_by = LANG_TRY(order_by(p, s.items));
    // order_by() stops after one key and its direction and leaves the comma unread, so a second
    // key has to be caught here.
    if (p.at(TokenKind::Comma)) {
      return std::unexpected(LangError::refused("ORDER BY <two keys>", kOrderByTwoKeys, Tier::Three));
    }
  }
  // LIMIT ALL is no limit.
  if (p.eat_keyword("LIMIT") && !p.eat_keyword("ALL")) s.limit = LANG_TRY(limit_count(p));
  if (p.at_keyword("FOR")) {
    return std::unexpected(LangError::unsupported(
        "SELECT ... FOR UPDATE/SHARE: there are no row locks here -- a write holds the one writer lock for its "
        "whole transaction, and a read sees one published state; write the SELECT without the locking clause"));
  }
  // An operator still at the cursor means that some clause ended too early, so it is refused here.
  // Other leftover tokens stay for the caller.
  if (auto refusal = p.refuse_operator_at_cursor()) return std::unexpected(std::move(*refusal));
  return s;
}

LangResult<std::optional<SelectExpr::Aggregate>> aggregate_call(Parser& p) {
  auto word = p.peek_keyword();
  // Without the parenthesis the word may be a column named `count`, so nothing is consumed and the
  // caller can read it in another way.
  if (!word || p.peek_at(1).kind != TokenKind::LParen) return std::nullopt;
  auto function = aggregate_function(*word);
  if (!function) return std::nullopt;
  // Steps over the function name and the parenthesis. From here on the call is committed: a
  // problem is an error and no longer an empty result.
  p.advance();
  p.advance();
  if (p.eat_keyword("DISTINCT")) return std::unexpected(LangError::refused("COUNT DISTINCT", kCountDistinct, Tier::Two));
  SelectExpr::Aggregate call{*function, std::nullopt};
  if (p.eat(TokenKind::Star)) {
    // With this check, an absent argument can only belong to Count, which is what lets later code
    // read it as count(*).
    if (*function != AggregateFunction::Count) {
      return std::unexpected(LangError::unsupported(
          fmt::format("{}(*) is not a function: only count(*) counts rows without reading a column",
                      aggregate_function_name(*function))));
    }
  } else {
    // Asked before name(), so that a construct with a refusal of its own is reported as such and
    // not as a bad column name.
    if (auto refusal = p.refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
    call.argument = LANG_TRY(p.name());
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return call;
}

LangResult<std::vector<WhereExpr>> where_clause(Parser& p) {
  std::vector<WhereExpr> conjuncts;
  // The whole condition is read as one tree first and then split into the flat list that
  // SelectStatement keeps.
  flatten_conjuncts(LANG_TRY(where_or(p)), conjuncts);
  return conjuncts;
}

LangResult<GroupKey> group_by(Parser& p, std::span<const SelectItem> items) {
  if (auto refusal = p.refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
  GroupKey key;
  // A whole number is a position only when the key ends right after it. `GROUP BY 2` names the
  // second item; in `GROUP BY 2 / 3` the number is followed by a slash, so it goes to name() like
  // any other key.
  if (p.at(TokenKind::Number) && p.current().number().integer && group_key_ends(p, 1)) {
    const Token written = p.advance();
    const SelectItem& item = *LANG_TRY(item_at(items, written, "GROUP BY"));
    if (const auto* c = item.expr.as<SelectExpr::Column>()) {
      key.column = c->name;
    } else if (const auto* d = item.expr.as<SelectExpr::Divided>()) {
      // Takes over column and divisor together: with `SELECT ts / 60, count(*)`, `GROUP BY 1`
      // gives the same key as `GROUP BY ts / 60`.
      key = GroupKey{d->column, d->divisor};
    } else {
      return std::unexpected(LangError::unsupported(fmt::format(
          "GROUP BY {}: the item at that position is not a column, and GROUP BY takes `col` or `col / n`",
          describe_token(written))));
    }
  } else {
    key.column = LANG_TRY(p.name());
  }
  // Only a key written as a name can get here with a slash, since a position was accepted only if
  // the key ended after it. A divisor taken from a select item is therefore never overwritten.
  if (p.eat(TokenKind::Slash)) {
    Token divisor = p.advance();
    const ExactInt n = divisor.number().exact;
    if (divisor.kind != TokenKind::Number || !divisor.number().integer || (n.magnitude == 0 && !n.beyond)) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "GROUP BY {} / n takes a positive whole divisor -- only then is the expression monotone in the index's own "
          "order, which is what lets it stream; found `{}`",
          key.column, describe_token(divisor))));
    }
    // A divisor too large for the field passes the test above through `beyond` and is clamped to
    // the largest signed 64-bit value, so it stays positive.
    key.divisor = n.saturating_i64();
  }
  // Must come before group_key_ends(), which accepts a comma: otherwise `GROUP BY a, b` would
  // return `a` as a complete key and leave `, b` unread.
  if (p.at(TokenKind::Comma)) {
    return std::unexpected(LangError::refused("GROUP BY <two keys>", kGroupByTwoKeys, Tier::Three));
  }
  if (group_key_ends(p, 0)) return key;
  if (auto refusal = p.refuse_operator_at_cursor()) return std::unexpected(std::move(*refusal));
  return std::unexpected(LangError::unsupported(fmt::format(
      "GROUP BY {}: the only grouping expression this slice accepts is `col` or `col / n`", key.column)));
}

LangResult<std::vector<HavingTerm>> having(Parser& p) {
  std::vector<HavingTerm> terms;
  do {
    // Kept so that an error about the comparison points at the start of its term, where the
    // aggregate begins.
    const uint64_t start = p.byte_offset();
    auto aggregate = LANG_TRY(aggregate_call(p));
    if (!aggregate) {
      return std::unexpected(LangError::unsupported(
          "HAVING is a predicate on a group's ACCUMULATOR value: write `HAVING count(*) > 100`, not a row predicate "
          "(that is WHERE)"));
    }
    Token comparison = p.advance();
    auto op = compare_op_of(comparison.kind);
    if (!op) {
      return std::unexpected(LangError::syntax(
          fmt::format("HAVING compares an accumulator, found `{}`", describe_token(comparison)), start));
    }
    Operand value = LANG_TRY(operand(p));
    // `HAVING count(*) > 100 AND sum(x) < 5` makes two terms: Count without an argument, `>`, 100,
    // then Sum with the argument `x`, `<`, 5.
    terms.push_back(HavingTerm{aggregate->function, std::move(aggregate->argument), *op, std::move(value)});
    // Without this test the loop would simply end at OR and return the terms read so far as if
    // they were the whole clause.
    if (p.at_keyword("OR")) {
      return std::unexpected(LangError::unsupported(
          "OR inside HAVING: a HAVING predicate is applied to a finished group, and a union of group predicates has "
          "no accumulator atomic (QL_CONTRACT §4.7)"));
    }
  } while (p.eat_keyword("AND"));
  return terms;
}

LangResult<OrderKey> order_by(Parser& p, std::span<const SelectItem> items) {
  // Copied together with the position because select_expr() moves the cursor on, and whether the
  // key was a lone number is known only afterwards.
  const Token first = p.current();
  const size_t start = p.position();
  RankExpr expr = LANG_TRY(select_expr(p, 0));
  // Exactly one token must have been read. `ORDER BY 2` is a position, while `ORDER BY 2 * a` and
  // `ORDER BY (2)` took more tokens and are classified as expressions.
  const bool positional = first.kind == TokenKind::Number && first.number().integer && p.position() == start + 1;
  bool descending = p.eat_keyword("DESC");
  // ASC is only consumed, since ascending is what a key without a direction already means.
  if (!descending) p.eat_keyword("ASC");
  if (p.at_keyword("NULLS")) {
    return std::unexpected(LangError::unsupported(
        "NULLS FIRST / NULLS LAST: `compare_rank` fixes where a nullish key sorts, and it is not a per-query choice"));
  }
  // For a position the parsed expression is discarded and the saved token is resolved against the
  // select list. Both helpers leave the direction unset, so it is filled in after either one.
  OrderKey key = positional ? LANG_TRY(positional_order(items, first)) : LANG_TRY(classify_order(std::move(expr)));
  key.descending = descending;
  return key;
}

}  // namespace dravino::lang::sql

// The select list: each item sorted into its form before it is read (star,
// aggregate, row expression, the statement's ranking value, a column or a
// divided column), and the select expression grammar that ORDER BY shares.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/row_expr.h"
#include "lang/sql/select_statement.h"
#include "lang/sql/spatial.h"
#include "lang/sql/text_search.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::ExactInt;
using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;
using front::upper_ascii;

namespace {

// Given by select_expr when neither side of a distance operator before a point is cast to
// geography.
constexpr std::string_view kGeographyDistanceOrder =
    "`<->` to a point needs geography here. On geometry PostGIS orders by DEGREES, which stretches east-west "
    "distances away from the equator. dravino orders by metres only, so write `geom <-> ST_MakePoint(lon, "
    "lat)::geography`, which PostGIS also orders by metres.";
// Given by st_distance_point under the same condition, with the call form in its advice.
constexpr std::string_view kGeographyStDistance =
    "ST_Distance needs geography here. On geometry PostGIS returns DEGREES for SRID 4326 (0.02, not 2,200 m). "
    "dravino returns metres only, so write `ST_Distance(geom, ST_MakePoint(lon, lat)::geography)`, which PostGIS "
    "also returns in metres.";

// The calls the select expression grammar reads as ranking leaves.
bool is_ranking_call(std::string_view word) {
  // Each of these words has a branch in select_leaf. A ranking call added there belongs here as
  // well, or a `::` among its arguments makes row_expression_ahead sort the item as a row
  // expression.
  static constexpr std::array<std::string_view, 10> kCalls = {
      "BM25",     "TS_RANK",    "TS_RANK_CD",   "ST_DISTANCE",     "SEARCH_SCORE",
      "ST_POINT", "ST_SETSRID", "ST_MAKEPOINT", "ST_MAKEENVELOPE", "ST_GEOMFROMGEOJSON",
  };
  return std::find(kCalls.begin(), kCalls.end(), word) != kCalls.end();
}

// Whether the item at the cursor is a row expression: a clock word,
// INTERVAL, a row function call, `::` or `||` stands before the item's end
// (a `,` or `)` at depth 0, AS or FROM at depth 0, or the statement's end).
// A `::` inside the arguments of a ranking call does not count: the
// spatial messages ask for `ST_Distance(geom, ST_MakePoint(lon,
// lat)::geography)`, which ORDER BY reads as a ranking value, and the
// select list reads it the same way.
bool row_expression_ahead(const Parser& p) {
  // Counts the parentheses open since the item began, so a comma between a function's arguments
  // does not end the item.
  int depth = 0;
  // -1 means no ranking call is being scanned. Depth never falls to -1, because a `)` at depth 0
  // returns first, so the marker cannot match by accident.
  int ranking_call_depth = -1;  // the depth outside the ranking call being scanned
  for (size_t k = 0;; ++k) {
    const Token& t = p.peek_at(k);
    switch (t.kind) {
      case TokenKind::Ident: {
        const std::string word = upper_ascii(t.text());
        if (depth == 0 && (word == "AS" || word == "FROM")) return false;
        // Tested at every depth and inside ranking calls too: one clock word or row function call
        // anywhere in the item settles it.
        if (is_row_expression_start(p, word, k)) return true;
        // Only the outermost ranking call is recorded. In `ST_Distance(geom, ST_MakePoint(1,
        // 2)::geography)` the mark stays 0 through the inner call, so the `::` at depth 1 is still
        // covered.
        if (ranking_call_depth < 0 && is_ranking_call(word) && p.peek_at(k + 1).kind == TokenKind::LParen) {
          ranking_call_depth = depth;
        }
        break;
      }
      case TokenKind::DoubleColon:
        if (ranking_call_depth < 0) return true;
        break;
      case TokenKind::Concat: return true;
      case TokenKind::LParen: ++depth; break;
      case TokenKind::RParen:
        // This `)` was opened before the item, so it closes something around it and the item ends
        // here.
        if (depth == 0) return false;
        --depth;
        // Back at the depth where the ranking call stood, so the call is over and a later `::`
        // counts again.
        if (depth == ranking_call_depth) ranking_call_depth = -1;
        break;
      case TokenKind::Comma:
        if (depth == 0) return false;
        break;
      // The loop has no bound of its own, so the end of the input must stop it even with
      // parentheses still open.
      case TokenKind::End: return false;
      default: break;
    }
  }
}

// Whether the item at the cursor is an expression whose value is the
// statement's ranking value rather than a column.
bool order_value_ahead(const Parser& p) {
  // An item that opens with a number, a string, a sign or a `(` cannot be a plain column.
  if (!p.at(TokenKind::Ident) && !p.at(TokenKind::QuotedIdent)) return true;
  switch (p.peek_at(1).kind) {
    case TokenKind::LParen:
    case TokenKind::DoubleColon:
    case TokenKind::LtEqGt:
    case TokenKind::LtMinusGt:
    case TokenKind::LtHashGt:
    case TokenKind::LtPlusGt: return true;
    // A qualified call: the tokens are name, dot, name, `(`, so the parenthesis is the third one
    // after the cursor. Without it the item is a qualified column.
    case TokenKind::Dot: return p.peek_at(3).kind == TokenKind::LParen;
    // `price * 2` lands here as well: price is read as a column, and the `*` is left for
    // refuse_operator_after_item.
    default: return false;
  }
}

// An operator after a whole item, which PostgreSQL would compute for each
// row: a comparison or a boolean word (a condition over the row) or
// arithmetic over the item. Neither is an item form here. A boolean word
// that ends the item is its alias, as PostgreSQL reads it; ISNULL and
// NOTNULL never are.
std::optional<LangError> refuse_operator_after_item(const Parser& p) {
  const Token t = p.current();
  // `!~` arrives as two tokens, so it is matched as a pair before the tests on a single token.
  if (t.kind == TokenKind::Bang && p.peek_at(1).kind == TokenKind::Tilde) return front::refuse_sql("!~");
  static constexpr std::array<std::string_view, 7> kConditionWords = {"OR", "AND", "NOT", "IS",
                                                                      "IN", "LIKE", "BETWEEN"};
  const std::optional<std::string> word = p.peek_keyword();
  const TokenKind next = p.peek_at(1).kind;
  // Tells an alias from an operator by what follows: in `a AND, b` the word AND ends the item and
  // names it, while in `a AND b` it joins two conditions.
  const bool ends_item = next == TokenKind::Comma || next == TokenKind::End || next == TokenKind::Semicolon ||
                         p.at_keyword_at(1, "FROM");
  // Three ways to be a condition: a comparison token, ISNULL or NOTNULL wherever they stand, or
  // one of the listed words when it does not end the item.
  const bool condition = compare_op_of(t.kind) || (word && (*word == "ISNULL" || *word == "NOTNULL")) ||
                         (word && !ends_item && std::ranges::find(kConditionWords, *word) != kConditionWords.end());
  if (condition) {
    return LangError::unsupported(fmt::format(
        "`{}` in a select list: a condition over the row is a WHERE predicate here, not an output column; test it in "
        "WHERE, or select the columns and compare them in the host",
        word ? *word : describe_token(t)));
  }
  // Whatever is neither a condition nor arithmetic is no concern of this check; it may be a comma,
  // an alias or FROM.
  if (!front::is_arithmetic(t.kind)) return std::nullopt;
  return LangError::unsupported(fmt::format(
      "`{}` in a select list: arithmetic over an item is not an output column here (a row expression adds an "
      "INTERVAL to a date or time, `ts + interval '1 day'`); select the item and compute in the host",
      describe_token(t)));
}

// Tries the forms from the most specific to the plain column, and the order carries meaning
// because the later tests are broader. Only the lookahead helpers run before a form is chosen, so
// a chosen reader starts at the item's first token.
LangResult<SelectExpr> item_expr(Parser& p) {
  p.skip_catalog_qualifier();
  if (p.eat(TokenKind::Star)) return SelectExpr{SelectExpr::Star{}};
  // Must precede both lookaheads: a `::` inside an aggregate's parentheses would make the item a
  // row expression, and its `name(` alone would make it a ranking value.
  if (auto aggregate = LANG_TRY(aggregate_call(p))) return SelectExpr{std::move(*aggregate)};
  if (row_expression_ahead(p)) return SelectExpr{SelectExpr::Function{boxed(LANG_TRY(row_expr(p)))}};
  if (order_value_ahead(p)) {
    const uint64_t offset = p.byte_offset();
    // Parsed to check the syntax and move past the item; the tree is dropped. The item keeps only
    // a label with its starting byte, such as "expression at byte 7".
    LANG_TRY_VOID(select_expr(p, 0));
    return SelectExpr{SelectExpr::OrderValue{fmt::format("expression at byte {}", offset)}};
  }
  if (auto refusal = p.refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
  std::string column = LANG_TRY(p.column_name());
  // Only a whole-number divisor makes this form, as in `ts / 3600`. With anything else the slash
  // stays unread and select_item refuses it as arithmetic.
  if (p.at(TokenKind::Slash) && p.peek_at(1).kind == TokenKind::Number && p.peek_at(1).number().integer) {
    p.advance();
    Token divisor = p.advance();
    const ExactInt n = divisor.number().exact;
    // A zero magnitude counts as zero only while `beyond` is unset; a divisor marked `beyond` goes
    // on to saturating_i64 instead.
    if (n.magnitude == 0 && !n.beyond) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "{} / {}: a divided group key takes a positive whole divisor", column, describe_token(divisor))));
    }
    return SelectExpr{SelectExpr::Divided{std::move(column), n.saturating_i64()}};
  }
  // Compared after the division, so `_id / 10` is a Divided over "_id" and not the Id form.
  if (column == "_id") return SelectExpr{SelectExpr::Id{}};
  if (column == "_key") return SelectExpr{SelectExpr::Key{}};
  return SelectExpr{SelectExpr::Column{std::move(column)}};
}

}  // namespace

// Reads one item and its optional alias, leaving the comma or FROM for the caller.
LangResult<SelectItem> select_item(Parser& p) {
  SelectItem item{LANG_TRY(item_expr(p)), std::nullopt};
  // Comes before the alias is read, since a bare word after the item is otherwise taken as its
  // name and `a AND b` would turn into a column called AND.
  if (auto refusal = refuse_operator_after_item(p)) return std::unexpected(std::move(*refusal));
  if (p.eat_keyword("AS")) {
    // After AS the next name is taken without the construct check that a bare alias goes through.
    item.alias = LANG_TRY(p.name());
  } else if ((p.at(TokenKind::Ident) && !p.at_keyword("FROM")) || p.at(TokenKind::QuotedIdent)) {
    if (auto refusal = p.refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
    item.alias = LANG_TRY(p.name());
  }
  return item;
}

// `word` is the upper-case text of the token `k` places after the cursor, so the parenthesis is
// looked for at k + 1. The three words on the first line need none; any other row function name
// without one is a column.
bool is_row_expression_start(const Parser& p, std::string_view word, size_t k) {
  if (word == "CURRENT_DATE" || word == "CURRENT_TIMESTAMP" || word == "INTERVAL") return true;
  return is_row_function_name(word) && p.peek_at(k + 1).kind == TokenKind::LParen;
}

// Each operator node holds one nesting level until the loop returns, so the
// tree is never deeper than the limit (a chain of terms is a chain of nodes).
LangResult<RankExpr> select_expr(Parser& p, unsigned level) {
  Parser::Nest held = LANG_TRY(p.nest());
  if (level >= 3) return select_leaf(p);
  RankExpr left = LANG_TRY(select_expr(p, level + 1));
  std::vector<Parser::Nest> nodes;
  for (;;) {
    // Runs after every operand, so an operator this grammar does not know gets its own message
    // instead of silently ending the expression.
    if (auto refusal = p.refuse_operator_token()) return std::unexpected(std::move(*refusal));
    const TokenKind kind = p.current().kind;
    if (level == 0 && (kind == TokenKind::Plus || kind == TokenKind::Minus)) {
      nodes.push_back(LANG_TRY(p.nest()));
      p.advance();
      // The right side is read one level tighter, which leaves the next + or - to this loop and
      // groups to the left: `a - b - c` is Sub(Sub(a, b), c).
      RankExpr right = LANG_TRY(select_expr(p, 1));
      if (kind == TokenKind::Plus) {
        left = RankExpr{RankExpr::Add{boxed(std::move(left)), boxed(std::move(right))}};
      } else {
        left = RankExpr{RankExpr::Sub{boxed(std::move(left)), boxed(std::move(right))}};
      }
    } else if (level == 1 && (kind == TokenKind::Star || kind == TokenKind::Slash)) {
      nodes.push_back(LANG_TRY(p.nest()));
      p.advance();
      RankExpr right = LANG_TRY(select_expr(p, 2));
      if (kind == TokenKind::Star) {
        left = RankExpr{RankExpr::Mul{boxed(std::move(left)), boxed(std::move(right))}};
      } else {
        left = RankExpr{RankExpr::Div{boxed(std::move(left)), boxed(std::move(right))}};
      }
    } else if (auto op = distance_op_of(kind); level == 2 && op) {
      nodes.push_back(LANG_TRY(p.nest()));
      p.advance();
      // Once a distance is built, `left` is no longer a column, so a second distance operator
      // straight after it, as in `a <-> $1 <-> $2`, is refused here.
      auto* column = std::get_if<RankExpr::Column>(&left.node);
      if (!column) {
        return std::unexpected(LangError::unsupported(
            "a distance operator takes an indexed column on its left: the index is what the walk reads"));
      }
      // Saved now because geo_cast is shared parser state: after the right side has been read it
      // is consulted again, for the point's cast.
      const std::optional<bool> column_cast = p.geo_cast;
      // A filler to give the box a value; both branches below replace it.
      Box<RankExpr> right = boxed(RankExpr{RankExpr::SearchScore{}});
      if (p.at_keyword("ST_POINT") || p.at_keyword("ST_SETSRID") || p.at_keyword("ST_MAKEPOINT")) {
        *right = RankExpr{RankExpr::Geo{LANG_TRY(spatial_constructor(p))}};
        // One cast to geography is enough, on either side: `geom::geography <-> ST_MakePoint(1,
        // 2)` and `geom <-> ST_MakePoint(1, 2)::geography` both pass.
        if (!is_geography(column_cast) && !is_geography(p.geo_cast)) {
          return std::unexpected(LangError::unsupported(std::string(kGeographyDistanceOrder)));
        }
      } else {
        *right = LANG_TRY(select_expr(p, 3));
      }
      // The new node is complete before `left` is assigned, so moving the name out through
      // `column`, which points into `left`, is in order.
      left = RankExpr{RankExpr::Distance{std::move(column->name), std::move(right), *op}};
    } else {
      // An operator of a looser level is left unread for the caller's loop.
      return left;
    }
  }
}

LangResult<RankExpr> select_leaf(Parser& p) {
  if (auto refusal = p.refuse_operator_token()) return std::unexpected(std::move(*refusal));
  p.skip_catalog_qualifier();
  // The sign covers a distance but not a product: `-a <=> $1` is Neg(Distance(a, $1)), while `-a *
  // 2` is Mul(Neg(a), 2). Going back through select_expr also counts every sign against the
  // nesting limit.
  if (p.eat(TokenKind::Minus)) return RankExpr{RankExpr::Neg{boxed(LANG_TRY(select_expr(p, 2)))}};
  // A plus sign leaves no node.
  if (p.eat(TokenKind::Plus)) return select_expr(p, 2);
  if (p.eat(TokenKind::LParen)) {
    // Starts again from the loosest level, so parentheses can hold any expression; the group
    // itself is not recorded.
    RankExpr inner = LANG_TRY(select_expr(p, 0));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    LANG_TRY_VOID(cast_suffix(p));
    return inner;
  }
  switch (p.current().kind) {
    case TokenKind::Str: {
      RankExpr leaf{RankExpr::Str{p.advance().text()}};
      // RankExpr has no cast node, so the leaf keeps the text exactly as written whatever type
      // follows it.
      LANG_TRY_VOID(cast_suffix(p));
      return leaf;
    }
    case TokenKind::Number: return RankExpr{RankExpr::Num{p.advance().number().value}};
    case TokenKind::Param: {
      RankExpr leaf{RankExpr::Param{p.advance().param()}};
      LANG_TRY_VOID(cast_suffix(p));
      return leaf;
    }
    case TokenKind::Ident:
    case TokenKind::QuotedIdent: break;
    default:
      return std::unexpected(p.syntax_here(fmt::format("expected a value, found `{}`", describe_token(p.current()))));
  }
  if (auto refusal = p.refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
  // Only an unquoted word is matched against the function names below.
  const std::string word = p.at(TokenKind::Ident) ? upper_ascii(p.current().text()) : std::string();
  if (word == "TRUE" || word == "FALSE") {
    p.advance();
    // Booleans become 1 and 0, so they can take part in the arithmetic like any other number.
    return RankExpr{RankExpr::Num{word == "TRUE" ? 1.0 : 0.0}};
  }
  if (word == "BM25") {
    p.advance();
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    std::string column = LANG_TRY(p.name());
    LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
    // The query is a general operand here, whereas TS_RANK demands a to_tsquery_call; both end in
    // the same Bm25 node.
    Operand source = LANG_TRY(operand(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return RankExpr{RankExpr::Bm25{std::move(column), TsQuery{std::move(source), false, false}}};
  }
  if (word == "TS_RANK" || word == "TS_RANK_CD") {
    p.advance();
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    std::string column = LANG_TRY(to_tsvector_call(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
    TsQuery query = LANG_TRY(to_tsquery_call(p));
    // Caught before the `)` is expected, so a third argument gets an explanation and not a plain
    // syntax error.
    if (p.at(TokenKind::Comma)) {
      return std::unexpected(LangError::unsupported(
          "ts_rank_cd's normalisation argument: the ranking here is BM25 (QL_CONTRACT §5 deviation 5) and has no "
          "ts_rank normalisation knob"));
    }
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return RankExpr{RankExpr::Bm25{std::move(column), std::move(query)}};
  }
  if (word == "ST_DISTANCE") {
    p.advance();
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    std::string column = LANG_TRY(p.name());
    // Has to stand directly before st_distance_point, which takes the geo_cast it finds on entry
    // to be the column's.
    LANG_TRY_VOID(cast_suffix(p));
    GeoArg shape = LANG_TRY(st_distance_point(p));
    // The helper may return other shapes, but StDistance measures from one point, so only that
    // alternative goes on.
    auto* point = std::get_if<GeoArg::Point>(&shape.value);
    if (!point) {
      return std::unexpected(LangError::unsupported(
          "ST_Distance in a ranking takes a point: `ScoreExpr::Distance` is geodesic metres from one centre"));
    }
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return RankExpr{RankExpr::StDistance{std::move(column), std::move(point->point)}};
  }
  if (word == "SEARCH_SCORE") {
    p.advance();
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return RankExpr{RankExpr::SearchScore{}};
  }
  if (word == "ST_POINT" || word == "ST_SETSRID" || word == "ST_MAKEPOINT" || word == "ST_MAKEENVELOPE" ||
      word == "ST_GEOMFROMGEOJSON") {
    return RankExpr{RankExpr::Geo{LANG_TRY(spatial_constructor(p))}};
  }
  // Every known call has returned by now, so a remaining name before `(` is refused, with the
  // parser's specific message first if it has one.
  if (p.peek_at(1).kind == TokenKind::LParen) {
    if (auto refusal = p.refuse_construct_word(word)) return std::unexpected(std::move(*refusal));
    return std::unexpected(LangError::unsupported(fmt::format("function `{}` is not in QL_CONTRACT §4", word)));
  }
  RankExpr leaf{RankExpr::Column{LANG_TRY(p.column_name())}};
  LANG_TRY_VOID(cast_suffix(p));
  return leaf;
}

// Reads from the comma after the column to the end of the shape, leaving the `)` to the caller.
// The column and its cast must already have been read. Any shape the constructor accepts is
// returned, and a caller that needs a point checks for it.
LangResult<GeoArg> st_distance_point(Parser& p) {
  // Copied before spatial_constructor runs, because geo_cast is read again below for the shape's
  // own cast; either one being geography is enough.
  const std::optional<bool> column_cast = p.geo_cast;
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  GeoArg shape = LANG_TRY(spatial_constructor(p));
  if (!is_geography(column_cast) && !is_geography(p.geo_cast)) {
    return std::unexpected(LangError::unsupported(std::string(kGeographyStDistance)));
  }
  return shape;
}

}  // namespace dravino::lang::sql

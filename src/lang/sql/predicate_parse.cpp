// The predicate grammar: one leaf of a WHERE condition, recognised by its
// written shape. Function forms come first (lower, EXTRACT, date_trunc,
// starts_with, search, to_tsvector, the spatial calls), then a comparison of
// two numbers, then the forms that start with a column.
#include <array>

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/row_expr.h"
#include "lang/sql/spatial.h"
#include "lang/sql/text_search.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::NumberValue;
using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;
using front::refuse_sql;
using front::upper_ascii;
using value::TimeUnit;

namespace {

using P = Predicate;
using Read = PredicateRead;

// Returned from the `&&` branch of column_form, which tests p.srid_given once the shape has been
// read.
constexpr std::string_view kOverlapWithoutSrid =
    "this shape has no SRID. The column is SRID 4326 and a bare ST_MakePoint or ST_MakeEnvelope is SRID 0, which "
    "PostGIS refuses as mixed SRID geometries. Give it the SRID: `ST_MakeEnvelope(xmin, ymin, xmax, ymax, 4326)`.";

// Column casts that change nothing; DATE marks the column instead.
constexpr std::array<std::string_view, 11> kNeutralColumnCasts = {
    "INT", "INTEGER", "BIGINT", "REAL", "FLOAT8", "TEXT", "VECTOR", "GEOMETRY", "GEOGRAPHY", "TIMESTAMP", "TIMESTAMPTZ"};

// Spelled in upper case because predicate() compares them with the keyword at the cursor. A
// spatial name absent from this list is not sent to spatial_call and ends up being read as a
// column, where the parenthesis after it is refused as a function call.
constexpr std::array<std::string_view, 6> kSpatialCalls = {"ST_DWITHIN", "ST_INTERSECTS", "ST_WITHIN",
                                                           "ST_CONTAINS", "ST_COVERS",    "ST_CROSSES"};

// Leaves start out not negated; only as_read in column_form sets the flag afterwards.
Read leaf(P predicate) { return Read{std::move(predicate), false}; }

// Wraps one time alternative twice, first in TimeShape and then in P::Time, so the callers name
// just the alternative they built.
template <typename Shape>
Read time(std::string column, Shape shape) {
  return leaf(P{P::Time{std::move(column), TimeShape{std::move(shape)}}});
}

template <typename Shape>
Read text_fn(std::string column, Shape shape) {
  return leaf(P{P::TextFn{std::move(column), TextFnShape{std::move(shape)}}});
}

// Two plain operands, kept in written order and not compared with each other. Bounds that may read
// the clock go through date_bound instead.
struct Bounds {
  Operand lower, upper;
};

// `a AND b` after BETWEEN.
LangResult<Bounds> between_bounds(Parser& p) {
  // The AND eaten here belongs to BETWEEN. In `BETWEEN 1 AND 5 AND x = 2` the bounds are 1 and 5,
  // and the second AND stays at the cursor for whoever joins the conditions.
  Operand lower = LANG_TRY(operand(p));
  LANG_TRY_VOID(p.expect_keyword("AND"));
  Operand upper = LANG_TRY(operand(p));
  return Bounds{std::move(lower), std::move(upper)};
}

// A BETWEEN bound that may read the clock.
LangResult<DateOperand> date_bound(Parser& p) {
  // The clock is tried first. An empty result has to leave the cursor where it was, because
  // operand then reads the same tokens as a literal bound.
  if (auto clock = LANG_TRY(clock_operand(p))) return DateOperand{*clock};
  return DateOperand{DateOperand::Lit{LANG_TRY(operand(p))}};
}

// Starts after `lower(`, which predicate() has already eaten. `lower(name) = 'ab'` becomes
// LowerEq, and `lower(name) LIKE 'ab%'` becomes LowerPrefix holding the pattern as written, with
// kWrittenLike marking which spelling it came from.
LangResult<Read> lower_form(Parser& p) {
  std::string column = LANG_TRY(p.name());
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  if (p.eat_keyword("LIKE")) {
    Operand pattern = LANG_TRY(operand(p));
    return text_fn(std::move(column), TextFnShape::LowerPrefix{std::move(pattern), kWrittenLike});
  }
  const CompareOp op = LANG_TRY(compare_op(p, fmt::format("lower({})", column)));
  // Tested before the value is read, so an ordering comparison is refused whatever stands to its
  // right.
  if (op != CompareOp::Eq) {
    return std::unexpected(LangError::unsupported(
        fmt::format("lower({}) {} v: QL_CONTRACT §4.1 rewrites lower(col) = v to an index EQUALITY and lower(col) "
                    "LIKE 'v%' to a prefix range; an ordering comparison over a folded value is neither",
                    column, compare_op_symbol(op))));
  }
  Operand value = LANG_TRY(operand(p));
  return text_fn(std::move(column), TextFnShape::LowerEq{std::move(value)});
}

// Starts after `EXTRACT(`. `EXTRACT(YEAR FROM t) >= 2020` gives Extract with the year unit, Ge and
// 2020. Unlike lower_form, it takes any operator that compare_op accepts, and BETWEEN as well.
LangResult<Read> extract_form(Parser& p) {
  const TimeUnit unit = LANG_TRY(extract_field(p));
  LANG_TRY_VOID(p.expect_keyword("FROM"));
  std::string column = LANG_TRY(p.name());
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  if (p.eat_keyword("BETWEEN")) {
    Bounds b = LANG_TRY(between_bounds(p));
    return time(std::move(column), TimeShape::ExtractBetween{unit, std::move(b.lower), std::move(b.upper)});
  }
  const CompareOp op = LANG_TRY(compare_op(p, fmt::format("EXTRACT({} FROM {})", unit.name(), column)));
  Operand value = LANG_TRY(operand(p));
  return time(std::move(column), TimeShape::Extract{unit, op, std::move(value)});
}

LangResult<Read> date_trunc_form(Parser& p) {
  // Taken before advance() so that the syntax error points at the wrong token itself and not at
  // the one after it.
  const uint64_t offset = p.byte_offset();
  Token written = p.advance();
  if (written.kind != TokenKind::Str) {
    return std::unexpected(
        LangError::syntax(fmt::format("date_trunc takes a quoted unit, found `{}`", describe_token(written)), offset));
  }
  const auto unit = TimeUnit::parse(written.text());
  if (!unit) return std::unexpected(refuse_trunc_unit(written.text()));
  // TimeUnit serves both EXTRACT and date_trunc, so these two parse without error and have to be
  // turned away here, before a Trunc shape can carry them.
  if (*unit == TimeUnit::Dow || *unit == TimeUnit::Epoch) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "date_trunc('{}', t): `{}` is an EXTRACT field, not a truncation unit", written.text(), unit->name())));
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  std::string column = LANG_TRY(p.name());
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  if (p.eat_keyword("BETWEEN")) {
    Bounds b = LANG_TRY(between_bounds(p));
    return time(std::move(column), TimeShape::TruncBetween{*unit, std::move(b.lower), std::move(b.upper)});
  }
  // The label only feeds the error message of compare_op; the shape itself carries the parsed
  // unit.
  const CompareOp op = LANG_TRY(compare_op(p, fmt::format("date_trunc('{}', {})", unit->name(), column)));
  Operand value = LANG_TRY(operand(p));
  return time(std::move(column), TimeShape::Trunc{*unit, op, std::move(value)});
}

LangResult<Read> starts_with_form(Parser& p) {
  // Once LOWER is eaten its own parentheses are required, and its closing one must come before the
  // comma: `starts_with(lower(name), 'ab')` gives LowerPrefix on name, `starts_with(name, 'ab')`
  // gives Prefix.
  const bool lower = p.eat_keyword("LOWER");
  if (lower) LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  std::string column = LANG_TRY(p.name());
  if (lower) LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  Operand value = LANG_TRY(operand(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  // The same shapes come from LIKE with kWrittenLike. The marker must stay right, since the
  // operand is a plain prefix in one spelling and a pattern in the other.
  if (lower) return text_fn(std::move(column), TextFnShape::LowerPrefix{std::move(value), kWrittenStartsWith});
  return text_fn(std::move(column), TextFnShape::Prefix{std::move(value), kWrittenStartsWith});
}

// Here the cursor still stands on the function name, because the operator is derived from it; the
// four forms above start after their opening parenthesis. No closing parenthesis is read in this
// function, so spatial_predicate_args has to consume it.
LangResult<Read> spatial_call(Parser& p) {
  const SpatialOp op = LANG_TRY(spatial_predicate_name(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  std::string column = LANG_TRY(p.name());
  // A cast on the column is read past and leaves no trace in the leaf.
  LANG_TRY_VOID(cast_suffix(p));
  SpatialArgs args = LANG_TRY(spatial_predicate_args(p, op));
  return leaf(P{P::Spatial{op, std::move(column), std::move(args.shape), std::move(args.radius)}});
}

// `1 <> 1`: the comparison a driver writes to read a result's columns
// without a row, folded here. Literals are never negative (a minus is a
// token of its own); whole numbers compare by their exact values, so two
// that round to one double stay apart.
LangResult<Read> constant(Parser& p) {
  // number() is called without a check because predicate() has already seen a number here and a
  // comparison after it. The second token has no such promise and is tested below.
  const NumberValue a = p.advance().number();
  const CompareOp op = LANG_TRY(compare_op(p, "a constant"));
  Token second = p.advance();
  if (second.kind != TokenKind::Number) {
    return std::unexpected(LangError::unsupported(
        "a predicate with no column compares two NUMBERS: that is the `WHERE 1<>1` a driver writes to read a "
        "result's columns without a row"));
  }
  const NumberValue b = second.number();
  int order;
  // 9007199254740993 and 9007199254740992 become the same double, yet their magnitudes differ, so
  // `>` holds between them. If either side is not whole, or its exact value is flagged beyond,
  // both are compared as doubles.
  if (a.integer && b.integer && !a.exact.beyond && !b.exact.beyond) {
    order = a.exact.magnitude < b.exact.magnitude ? -1 : a.exact.magnitude > b.exact.magnitude ? 1 : 0;
  } else {
    order = a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
  }
  // For `1 <> 1` order is 0, so Ne leaves holds false and the leaf is a Constant that matches no
  // row.
  bool holds = false;
  switch (op) {
    case CompareOp::Eq: holds = order == 0; break;
    case CompareOp::Ne: holds = order != 0; break;
    case CompareOp::Lt: holds = order < 0; break;
    case CompareOp::Le: holds = order <= 0; break;
    case CompareOp::Gt: holds = order > 0; break;
    case CompareOp::Ge: holds = order >= 0; break;
  }
  return leaf(P{P::Constant{holds}});
}

// The tokens `<=>`, `<->` and `<#>`, the same three that distance_op_of maps for ranking. As a
// predicate they are refused by column_form, so a new distance operator belongs in both places.
bool is_distance_operator(TokenKind kind) {
  return kind == TokenKind::LtEqGt || kind == TokenKind::LtMinusGt || kind == TokenKind::LtHashGt;
}

// Whether the predicate ends `k` tokens ahead: the condition goes on, closes
// or gives way to the next clause.
bool predicate_ends(const Parser& p, size_t k) {
  // Lets bare_boolean tell a complete predicate from the start of a longer one: in `active AND x =
  // 1` the word after the name is listed, in `active = TRUE` it is not. A clause word missing here
  // would make a bare boolean column in front of it fail for want of a comparison.
  static constexpr std::array<std::string_view, 15> kAfterPredicate = {
      "AND",    "OR",        "GROUP",  "ORDER",   "LIMIT",    "HAVING",    "WINDOW", "OFFSET",
      "UNION",  "INTERSECT", "EXCEPT", "CASCADE", "RESTRICT", "RETURNING", "FETCH"};
  switch (p.peek_at(k).kind) {
    case TokenKind::End:
    case TokenKind::Semicolon:
    case TokenKind::RParen: return true;
    default: break;
  }
  for (std::string_view word : kAfterPredicate) {
    if (p.at_keyword_at(k, word)) return true;
  }
  return false;
}

// What PostgreSQL reads after a column and this grammar does not, each
// refused by name: a call (the column was a function's name), the negated
// regular expression, arithmetic over the column, and the truth tests.
std::optional<LangError> refuse_after_column(const Parser& p, std::string_view column) {
  // Only peeks, so an empty result leaves column_form on the same token, free to go on reading.
  const Token t = p.current();
  if (t.kind == TokenKind::LParen) {
    return LangError::unsupported(fmt::format(
        "function `{}` in a WHERE: a predicate calls lower(), EXTRACT, date_trunc(), starts_with(), search(), "
        "to_tsvector() or an ST_ spatial test, each answered from an index, and no other function",
        upper_ascii(column)));
  }
  // The operator arrives as two tokens, hence the look one further ahead.
  if (t.kind == TokenKind::Bang && p.peek_at(1).kind == TokenKind::Tilde) return refuse_sql("!~");
  if (front::is_arithmetic(t.kind) || t.kind == TokenKind::Concat) {
    return LangError::unsupported(fmt::format(
        "`{}` after `{}` in a WHERE: a predicate compares the column itself with a value, which is what lets an "
        "index answer it; leave the column alone on its side and fold the operator into the value",
        describe_token(t), column));
  }
  if (p.at_keyword("IS")) {
    // The truth word is one token after IS, or two when NOT stands between: `a IS NOT TRUE` is
    // tested at 2. IS NULL and IS MISSING match none of the three words and are left for
    // column_form.
    const bool negated = p.at_keyword_at(1, "NOT");
    for (std::string_view truth : {"TRUE", "FALSE", "UNKNOWN"}) {
      if (!p.at_keyword_at(negated ? 2 : 1, truth)) continue;
      return LangError::unsupported(fmt::format(
          "`{} IS {}{}`: a boolean column is tested as `{} = TRUE`, `{} = FALSE` or `{} IS NULL`", column,
          negated ? "NOT " : "", truth, column, column, column));
    }
  }
  return std::nullopt;
}

// The forms that start with a column.
LangResult<Read> column_form(Parser& p) {
  // The order of the steps below matters. Refusals by name run before the general readings, casts
  // are taken off before any operator is looked at, and the plain comparison comes last because
  // its error is the least specific.
  std::string column = LANG_TRY(p.column_name());
  if (auto refusal = refuse_after_column(p, column)) return std::unexpected(std::move(*refusal));
  if (p.eat(TokenKind::LongArrow)) {
    std::string member = LANG_TRY(json_member(p));
    // Asked before compare_op so that a member access with no comparison after it is refused as
    // `->>` and not reported as a syntax error.
    if (!compare_op_of(p.current().kind)) return std::unexpected(refuse_sql("->>"));
    const std::string label = fmt::format("{}->>'{}'", column, member);
    const CompareOp op = LANG_TRY(compare_op(p, label));
    if (op != CompareOp::Eq) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "{} {} v: the expression index over a JSON member stores the member's TEXT, and QL_CONTRACT §4.1 rewrites "
          "the EQUALITY over such an expression to an index equality. An ordering comparison over an extracted "
          "value is not that, and there is no atomic that answers it index-side",
          label, compare_op_symbol(op))));
    }
    // `meta->>'kind' = 'a'` ends as JsonEq on column meta with member kind and value 'a'.
    Operand value = LANG_TRY(operand(p));
    return text_fn(std::move(column), TextFnShape::JsonEq{std::move(member), std::move(value)});
  }

  bool date_cast = false;  // the last cast of the chain is ::date
  while (p.eat(TokenKind::DoubleColon)) {
    if (!p.at(TokenKind::Ident)) return std::unexpected(p.syntax_here("expected a type after `::`"));
    const std::string type = upper_ascii(p.advance().text());
    date_cast = type == "DATE";
    if (date_cast) continue;
    // The one type of two words. PRECISION must be eaten here, or the loop would stop on it and
    // the rest of the predicate would be misread.
    if (type == "DOUBLE") {
      LANG_TRY_VOID(p.expect_keyword("PRECISION"));
      continue;
    }
    bool neutral = false;
    for (std::string_view word : kNeutralColumnCasts) neutral = neutral || type == word;
    if (!neutral) {
      return std::unexpected(LangError::unsupported(fmt::format("cast `::{}` has no Tier-1 meaning here", type)));
    }
  }

  if (!date_cast && p.eat(TokenKind::AmpAmp)) {
    GeoArg shape = LANG_TRY(spatial_constructor(p));
    // srid_given is state on the parser, so it is meaningful only after spatial_constructor has
    // run and is read at once.
    if (!p.srid_given) return std::unexpected(LangError::unsupported(std::string(kOverlapWithoutSrid)));
    return leaf(P{P::Spatial{SpatialOp::Overlaps, std::move(column), std::move(shape), std::nullopt}});
  }
  if (auto refusal = p.refuse_operator_token()) return std::unexpected(std::move(*refusal));
  // Each path through this branch returns, so a column cast to date takes a comparison and nothing
  // else: LIKE, IS, IN, BETWEEN and the clock are read further down. `t::date = '2024-01-01'`
  // gives CastDate with Eq.
  if (date_cast) {
    const CompareOp op = LANG_TRY(compare_op(p, fmt::format("{}::date", column)));
    Operand value = LANG_TRY(operand(p));
    return time(std::move(column), TimeShape::CastDate{op, std::move(value)});
  }
  // NOT before IN, LIKE or BETWEEN negates the form, as NOT before the whole
  // predicate does.
  bool negated_form = false;
  if (p.at_keyword("NOT")) {
    // NOT can be judged only by the word after it, so the position is kept for giving it back.
    const size_t at_not = p.position();
    p.advance();
    negated_form = p.at_keyword("IN") || p.at_keyword("LIKE") || p.at_keyword("BETWEEN");
    if (!negated_form) {
      // The word after NOT gets its chance to be refused by name before the rewind; afterwards the
      // cursor is on NOT again and later errors speak of that.
      if (auto word = p.peek_keyword()) {
        if (auto refusal = p.refuse_construct_word(*word)) return std::unexpected(std::move(*refusal));
      }
      p.rewind(at_not);
    }
  }
  // `a NOT IN (1, 2)` yields the same leaf as `a IN (1, 2)` with negated set. LIKE, IN and BETWEEN
  // must return through this, or the NOT already eaten would be lost.
  const auto as_read = [negated_form](Read read) {
    read.negated = negated_form;
    return read;
  };
  if (p.eat_keyword("LIKE")) {
    Operand pattern = LANG_TRY(operand(p));
    return as_read(text_fn(std::move(column), TextFnShape::Prefix{std::move(pattern), kWrittenLike}));
  }
  if (p.eat_keyword("IS")) {
    const bool negated = p.eat_keyword("NOT");
    // Here the negation is stored in the leaf itself, and Read.negated stays false.
    if (p.eat_keyword("NULL")) return leaf(P{P::IsNull{std::move(column), negated}});
    if (!p.eat_keyword("MISSING")) return std::unexpected(p.syntax_here("expected NULL or MISSING after IS"));
    if (negated) {
      return std::unexpected(LangError::unsupported(
          "IS NOT MISSING: a row whose field is present and NULL sits on the same nullish index key as a missing "
          "one, so the complement of MISSING cannot be proved from postings"));
    }
    return leaf(P{P::IsMissing{std::move(column)}});
  }
  if (p.eat_keyword("IN")) return as_read(leaf(LANG_TRY(in_list(p, std::move(column)))));
  if (p.eat_keyword("BETWEEN")) {
    DateOperand lower = LANG_TRY(date_bound(p));
    LANG_TRY_VOID(p.expect_keyword("AND"));
    DateOperand upper = LANG_TRY(date_bound(p));
    auto* low = std::get_if<DateOperand::Lit>(&lower.value);
    auto* high = std::get_if<DateOperand::Lit>(&upper.value);
    // One clock bound is enough to keep both as DateOperand. Only when both are literals are they
    // unwrapped; low and high point into lower and upper, so each value is moved out on just one
    // of these paths.
    if (!low || !high) {
      return as_read(time(std::move(column), TimeShape::ClockBetween{std::move(lower), std::move(upper)}));
    }
    // `_key` has leaf types of its own. The comparison below and bare_boolean make the same
    // distinction, so a change to it has to reach all three.
    if (column == "_key") return as_read(leaf(P{P::KeyBetween{std::move(low->value), std::move(high->value)}}));
    return as_read(leaf(P{P::Between{std::move(column), std::move(low->value), std::move(high->value)}}));
  }
  if (auto word = p.peek_keyword()) {
    if (auto refusal = p.refuse_construct_word(*word)) return std::unexpected(std::move(*refusal));
  }

  // Gives a refusal that names the operator; compare_op would only say that it expected a
  // comparison.
  if (is_distance_operator(p.current().kind)) {
    return std::unexpected(refuse_sql(describe_token(p.current())));
  }
  const CompareOp op = LANG_TRY(compare_op(p, column));
  if (auto clock = LANG_TRY(clock_operand(p))) {
    return time(std::move(column), TimeShape::Clock{op, DateOperand{*clock}});
  }
  Operand value = LANG_TRY(operand(p));
  if (column == "_key") return leaf(P{P::KeyCompare{op, std::move(value)}});
  return leaf(P{P::Compare{std::move(column), op, std::move(value)}});
}

}  // namespace

// Reads exactly one leaf and leaves AND, OR and closing parentheses to the caller, who must also
// honour the negated flag in the result. The order of the tests decides between readings that
// begin alike.
LangResult<PredicateRead> predicate(Parser& p) {
  p.skip_catalog_qualifier();
  // Each function form is a call; its name alone is a column's.
  if (auto word = p.peek_keyword(); word && p.peek_at(1).kind == TokenKind::LParen) {
    // These calls are taken before refuse_construct_at_cursor runs, so that check never sees them.
    // Without a parenthesis after it, the same word goes on to the later tests.
    if (*word == "LOWER" || *word == "EXTRACT" || *word == "DATE_TRUNC" || *word == "STARTS_WITH") {
      p.advance();
      LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
      if (*word == "LOWER") return lower_form(p);
      if (*word == "EXTRACT") return extract_form(p);
      if (*word == "DATE_TRUNC") return date_trunc_form(p);
      return starts_with_form(p);
    }
  }
  if (auto refusal = p.refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
  if (auto word = p.peek_keyword()) {
    // The parenthesis is required so that a column called search can still be compared; the text
    // vector and spatial names below are taken on the word alone.
    if (*word == "SEARCH" && p.peek_at(1).kind == TokenKind::LParen) return leaf(LANG_TRY(search_call(p)));
    if (*word == "TO_TSVECTOR") return leaf(LANG_TRY(to_tsvector_predicate(p)));
    for (std::string_view call : kSpatialCalls) {
      if (*word == call) return spatial_call(p);
    }
  }
  if (p.at(TokenKind::Number) && compare_op_of(p.peek_at(1).kind)) return constant(p);
  // A lone `active` means `active = TRUE`, hence the true passed in. This must come before
  // column_form, which insists on something after the name.
  if (auto test = LANG_TRY(bare_boolean(p, true))) return leaf(std::move(*test));
  return column_form(p);
}

// Reads a name that is a whole predicate, asserting that it equals holds. With holds false it
// expresses `NOT active` as `active = FALSE`; a NULL stays unknown either way. An empty result
// means the cursor has not moved and another reading may be tried.
LangResult<std::optional<Predicate>> bare_boolean(Parser& p, bool holds) {
  size_t last = 0;  // the name's last part
  // Steps over name and dot in pairs. For `t.active` last goes from 0 to 2, and the end of the
  // predicate is then looked for at token 3.
  for (;; last += 2) {
    const TokenKind kind = p.peek_at(last).kind;
    if (kind != TokenKind::Ident && kind != TokenKind::QuotedIdent) return std::nullopt;
    if (p.peek_at(last + 1).kind != TokenKind::Dot) break;
  }
  if (!predicate_ends(p, last + 1)) return std::nullopt;
  // Only an unqualified word is a truth value; after a dot it is part of a column name.
  if (last == 0 && (p.at_keyword("TRUE") || p.at_keyword("FALSE"))) {
    // Eats exactly one word: TRUE stops the test at once with true, otherwise FALSE is eaten and
    // inverted to false. The leaf then compares with holds, so FALSE with holds false becomes a
    // Constant that is true.
    const bool value = p.eat_keyword("TRUE") || !p.eat_keyword("FALSE");
    return P{P::Constant{value == holds}};
  }
  std::string column = LANG_TRY(p.column_name());
  Operand value{Operand::Bool{holds}};
  if (column == "_key") return P{P::KeyCompare{CompareOp::Eq, std::move(value)}};
  return P{P::Compare{std::move(column), CompareOp::Eq, std::move(value)}};
}

// Moves past the operator only on success; on failure the cursor stays on the offending token,
// which the message quotes after label.
LangResult<CompareOp> compare_op(Parser& p, std::string_view label) {
  const auto op = compare_op_of(p.current().kind);
  if (!op) {
    return std::unexpected(
        p.syntax_here(fmt::format("expected a comparison after `{}`, found `{}`", label, describe_token(p.current()))));
  }
  p.advance();
  return *op;
}

LangResult<TimeUnit> extract_field(Parser& p) {
  // The field may be bare or quoted, as in `EXTRACT(year FROM t)` and `EXTRACT('year' FROM t)`. A
  // token of another kind is a syntax error, while an unknown field is unsupported.
  if (!p.at(TokenKind::Ident) && !p.at(TokenKind::Str)) {
    return std::unexpected(
        p.syntax_here(fmt::format("expected an EXTRACT field, found `{}`", describe_token(p.current()))));
  }
  const std::string field = p.advance().text();
  if (auto unit = TimeUnit::parse(field)) return *unit;
  return std::unexpected(LangError::unsupported(fmt::format(
      "EXTRACT({} FROM t): QL_CONTRACT §4.2 names YEAR, MONTH, DAY, DOW, HOUR, MINUTE, SECOND and EPOCH", field)));
}

LangResult<std::string> json_member(Parser& p) {
  Token member = p.advance();
  if (member.kind != TokenKind::Str) {
    // The cursor has already moved on, so the error takes its position from the token itself.
    return std::unexpected(LangError::syntax(
        fmt::format("expected a quoted JSON member name after `->>`, found `{}`", describe_token(member)),
        member.offset));
  }
  // Counts bytes, not characters: 64 letters of two bytes each make 128 and pass, 65 make 130 and
  // are refused.
  if (member.text().empty() || member.text().size() > 128) {
    return std::unexpected(LangError::unsupported(
        "col->>'member': a JSON member name requires 1..128 UTF-8 bytes, which is the limit the index descriptor "
        "holds it under (`core/engine/src/collections/catalog`)"));
  }
  return member.text();
}

// Yields the same P::Text leaf as to_tsvector_predicate, with the column named directly and the
// query built from a single operand.
LangResult<Predicate> search_call(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("SEARCH"));
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  std::string column = LANG_TRY(p.name());
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  Operand source = LANG_TRY(operand(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return P{P::Text{std::move(column), TsQuery{std::move(source), false, true}}};
}

// The two sides are read by their own helpers and only the `@@` between them is checked here. The
// column comes from the left call and the query from the right one, so both must succeed before a
// leaf exists.
LangResult<Predicate> to_tsvector_predicate(Parser& p) {
  std::string column = LANG_TRY(to_tsvector_call(p));
  if (!p.eat(TokenKind::AtAt)) {
    return std::unexpected(
        p.syntax_here(fmt::format("expected `@@` after to_tsvector, found `{}`", describe_token(p.current()))));
  }
  TsQuery query = LANG_TRY(to_tsquery_call(p));
  return P{P::Text{std::move(column), std::move(query)}};
}

}  // namespace dravino::lang::sql

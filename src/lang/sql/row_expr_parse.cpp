// Row expressions: operands (literals, columns, groups, INTERVAL, the clock,
// the row functions with their own argument syntax) joined by + - and ||,
// all at one precedence, left to right, with `::type` casts after operands.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "lang/debug_render.h"
#include "lang/front/parser.h"
#include "lang/names.h"
#include "lang/sql/predicate.h"
#include "lang/sql/row_expr.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::ExactInt;
using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;
using front::upper_ascii;
using value::TimeUnit;

namespace {

using Row = ParsedRowExpr;

// Casts that leave a row value unchanged.
constexpr std::array<std::string_view, 10> kNeutralRowCasts = {
    "INT", "INTEGER", "BIGINT", "REAL", "FLOAT8", "BYTEA", "GEOMETRY", "GEOGRAPHY", "TIMESTAMP", "TIMESTAMPTZ"};

// One row of the lookup from an upper-case SQL word to the function it means; two words may share
// a function, as LENGTH and CHAR_LENGTH do.
struct StrFunctionName {
  std::string_view word;
  StrFunc func;
};
// Functions whose arguments are a plain comma list, read by argument_list with any count accepted.
// Those with syntax of their own, such as TRIM, SUBSTRING and POSITION, have branches in
// row_function_call instead.
constexpr std::array<StrFunctionName, 10> kListFunctions = {{
    {"LOWER", StrFunc::Lower},
    {"UPPER", StrFunc::Upper},
    {"LENGTH", StrFunc::Length},
    {"CHAR_LENGTH", StrFunc::Length},
    {"CONCAT", StrFunc::Concat},
    {"LEFT", StrFunc::Left},
    {"RIGHT", StrFunc::Right},
    {"SPLIT_PART", StrFunc::SplitPart},
    {"REPLACE", StrFunc::Replace},
    {"STARTS_WITH", StrFunc::StartsWith},
}};

struct GeoFunctionName {
  std::string_view word;
  GeoOutput::Kind kind;
};
// Geometry output functions; geo_output reads their arguments and decides from the kind whether a
// second one is allowed.
constexpr std::array<GeoFunctionName, 8> kGeoFunctions = {{
    {"ST_ASBINARY", GeoOutput::Kind::AsBinary},
    {"ST_ASEWKB", GeoOutput::Kind::AsEwkb},
    {"ST_ASTEXT", GeoOutput::Kind::AsText},
    {"ST_ASEWKT", GeoOutput::Kind::AsEwkt},
    {"ST_ASGEOJSON", GeoOutput::Kind::AsGeoJson},
    {"ST_X", GeoOutput::Kind::X},
    {"ST_Y", GeoOutput::Kind::Y},
    {"ST_SRID", GeoOutput::Kind::Srid},
}};

Row str(StrFunc func, std::vector<Row> args) { return Row{Row::Str{func, std::move(args)}}; }

// NDR (the default) or XDR, in any letter case.
LangResult<ByteOrder> byte_order_argument(std::string_view function, const std::optional<Token>& argument) {
  // An argument that was not written means little-endian, the same result as 'NDR'.
  if (!argument) return ByteOrder::Little;
  // Words of any other length are refused without being folded; 'xdr' has three letters, folds to
  // XDR and gives Big.
  if (argument->kind == TokenKind::Str && argument->text().size() == 3) {
    const std::string order = upper_ascii(argument->text());
    if (order == "NDR") return ByteOrder::Little;
    if (order == "XDR") return ByteOrder::Big;
  }
  return std::unexpected(LangError::unsupported(
      fmt::format("{}(g, {}): the byte order is 'NDR' or 'XDR'", function, describe_token(*argument))));
}

// `)` or expr {, expr} `)`, after the `(`.
LangResult<std::vector<Row>> argument_list(Parser& p) {
  std::vector<Row> args;
  // `()` gives an empty list. Without this test the loop would demand an expression before the
  // `)`.
  if (p.eat(TokenKind::RParen)) return args;
  do {
    args.push_back(LANG_TRY(row_expr(p)));
  } while (p.eat(TokenKind::Comma));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return args;
}

// Reads from just after the `(` through the `)`. The second argument is taken as one raw token and
// judged only afterwards, because its meaning depends on the kind: a byte order, a digit count, or
// nothing at all.
LangResult<Row> geo_output(Parser& p, GeoOutput::Kind kind, std::string_view word) {
  Row arg = LANG_TRY(row_expr(p));
  std::optional<Token> second;
  if (p.eat(TokenKind::Comma)) second = p.advance();
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  const std::string function = ascii_lower(word);
  GeoOutput func{kind, ByteOrder::Little, 0};
  switch (kind) {
    case GeoOutput::Kind::AsBinary:
    case GeoOutput::Kind::AsEwkb: func.order = LANG_TRY(byte_order_argument(function, second)); break;
    case GeoOutput::Kind::AsGeoJson:
      // Nine digits when no count is written. A written count replaces it and must be a whole
      // number from 0 to 15, so 15 is kept and 16 is refused.
      func.digits = 9;
      if (second) {
        const front::NumberValue number = second->number();
        const ExactInt& n = number.exact;
        if (second->kind != TokenKind::Number || !number.integer || n.beyond || n.magnitude > 15) {
          return std::unexpected(LangError::unsupported(
              fmt::format("st_asgeojson(g, {}): maxdecimaldigits is a whole number from 0 to 15; the options "
                          "argument is not carried",
                          describe_token(*second))));
        }
        func.digits = n.magnitude;
      }
      break;
    // The text, EWKT, coordinate and SRID forms take the geometry alone, so a second argument is
    // an error here rather than being dropped.
    default:
      if (second) {
        return std::unexpected(LangError::unsupported(
            fmt::format("{}(g, {}) takes one argument", function, describe_token(*second))));
      }
  }
  return Row{Row::Geo{func, boxed(std::move(arg))}};
}

// The call of the row function `word`, the cursor on its `(`. The clock
// words and INTERVAL are read as operands before a call is looked for.
LangResult<Row> row_function_call(Parser& p, std::string_view word) {
  for (const StrFunctionName& f : kListFunctions) {
    if (word != f.word) continue;
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    return str(f.func, LANG_TRY(argument_list(p)));
  }
  for (const GeoFunctionName& f : kGeoFunctions) {
    if (word != f.word) continue;
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    return geo_output(p, f.kind, word);
  }
  if (word == "AGE") {
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    Row::Age age{boxed(LANG_TRY(row_expr(p))), std::nullopt};
    // With one argument `right` stays empty, which keeps age(a) distinct from age(a, b) in the
    // tree.
    if (p.eat(TokenKind::Comma)) age.right = boxed(LANG_TRY(row_expr(p)));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return Row{std::move(age)};
  }
  if (word == "EXTRACT") {
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    TimeUnit unit = LANG_TRY(extract_field(p));
    // The field and the value are separated by FROM, not a comma, as in `EXTRACT(year FROM ts)`.
    LANG_TRY_VOID(p.expect_keyword("FROM"));
    Row arg = LANG_TRY(row_expr(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return Row{Row::Extract{unit, boxed(std::move(arg))}};
  }
  if (word == "DATE_TRUNC") {
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    // Taken before the token is consumed, so that the syntax error points at the unit and not at
    // what follows it.
    const uint64_t offset = p.byte_offset();
    Token written = p.advance();
    if (written.kind != TokenKind::Str) {
      return std::unexpected(
          LangError::syntax(fmt::format("date_trunc takes a quoted unit, found `{}`", describe_token(written)), offset));
    }
    auto unit = TimeUnit::parse(written.text());
    // Day of week and epoch are units that TimeUnit has but that name no boundary to truncate to,
    // so they get the same refusal as an unknown word.
    if (!unit || *unit == TimeUnit::Dow || *unit == TimeUnit::Epoch) {
      return std::unexpected(refuse_trunc_unit(written.text()));
    }
    LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
    Row arg = LANG_TRY(row_expr(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return Row{Row::Trunc{*unit, boxed(std::move(arg))}};
  }
  if (word == "TO_CHAR") {
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    Row arg = LANG_TRY(row_expr(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
    const uint64_t offset = p.byte_offset();
    Token format = p.advance();
    // The template has to be a literal: a parameter or an expression in its place is a syntax
    // error. Its text goes into the node unexamined.
    if (format.kind != TokenKind::Str) {
      return std::unexpected(LangError::syntax(
          fmt::format("to_char takes a quoted template, found `{}`", describe_token(format)), offset));
    }
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return Row{Row::ToChar{boxed(std::move(arg)), format.text()}};
  }
  if (word == "TO_TIMESTAMP" || word == "TO_DATE") {
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    Row arg = LANG_TRY(row_expr(p));
    // TO_TIMESTAMP takes one argument, so a comma after it fails on the expected `)`. TO_DATE goes
    // on to look for a template.
    if (word == "TO_TIMESTAMP") {
      LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
      return Row{Row::ToTimestamp{boxed(std::move(arg))}};
    }
    // The template is checked and then dropped, since only one is accepted: to_date(t) and
    // to_date(t, 'YYYY-MM-DD') build the same node.
    if (p.eat(TokenKind::Comma)) {
      Token format = p.advance();
      if (format.kind != TokenKind::Str || format.text() != "YYYY-MM-DD") {
        return std::unexpected(LangError::unsupported(
            fmt::format("to_date(t, {}): the literal grammar QL_CONTRACT §4.2 accepts is ISO-8601, so the only "
                        "template is 'YYYY-MM-DD'",
                        describe_token(format))));
      }
    }
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return Row{Row::ToDate{boxed(std::move(arg))}};
  }
  if (word == "TRIM" || word == "BTRIM") {
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    // Looked for before the argument is read; otherwise LEADING in `trim(LEADING 'x' FROM s)`
    // would be taken for a column name and the error would be about something else.
    for (std::string_view side : {"BOTH", "LEADING", "TRAILING"}) {
      if (!p.at_keyword(side)) continue;
      return std::unexpected(LangError::unsupported(fmt::format(
          "trim({} ... FROM s): QL_CONTRACT §4.1 names `trim`, which is btrim -- whitespace off both ends", side)));
    }
    std::vector<Row> args;
    args.push_back(LANG_TRY(row_expr(p)));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return str(StrFunc::Trim, std::move(args));
  }
  if (word == "SUBSTRING" || word == "SUBSTR") {
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    std::vector<Row> args;
    args.push_back(LANG_TRY(row_expr(p)));
    // Both spellings give the same argument list: `substring(s FROM 2 FOR 3)` and `substring(s, 2,
    // 3)` each become s, 2, 3. The length is optional in either, but the start is not.
    if (p.eat_keyword("FROM")) {
      args.push_back(LANG_TRY(row_expr(p)));
      if (p.eat_keyword("FOR")) args.push_back(LANG_TRY(row_expr(p)));
    } else {
      LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
      args.push_back(LANG_TRY(row_expr(p)));
      if (p.eat(TokenKind::Comma)) args.push_back(LANG_TRY(row_expr(p)));
    }
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return str(StrFunc::Substring, std::move(args));
  }
  if (word == "POSITION" || word == "STRPOS") {
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    Row first = LANG_TRY(row_expr(p));
    // The two names differ in separator and in argument order: POSITION('b' IN s) and STRPOS(s,
    // 'b') ask the same question.
    if (word == "POSITION") {
      LANG_TRY_VOID(p.expect_keyword("IN"));
    } else {
      LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
    }
    Row second = LANG_TRY(row_expr(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    std::vector<Row> args;  // the string, then the text sought in it
    // POSITION writes the sought text first, so its operands change places here and both spellings
    // reach the tree as s, 'b'.
    if (word == "POSITION") std::swap(first, second);
    args.push_back(std::move(first));
    args.push_back(std::move(second));
    return str(StrFunc::Position, std::move(args));
  }
  // Reaching this is undefined behaviour, so a name in ROW_FUNCTIONS must either have a branch
  // above or be consumed by row_function before it calls here.
  std::unreachable();
}

}  // namespace

// Takes the unit as the user wrote it, not folded, so the message quotes their own text.
LangError refuse_trunc_unit(std::string_view written) {
  return LangError::unsupported(fmt::format(
      "date_trunc('{}', t): QL_CONTRACT §4.2 names year, month, day, hour, minute and second", written));
}

// Each operator node holds one nesting level until the loop returns.
LangResult<ParsedRowExpr> row_expr(Parser& p) {
  // Covers the recursion through groups and function arguments; past the limit the parse ends with
  // an error instead of using up the stack.
  Parser::Nest held = LANG_TRY(p.nest());
  Row left = LANG_TRY(row_function(p));
  std::vector<Parser::Nest> nodes;
  for (;;) {
    const TokenKind kind = p.current().kind;
    // Any other token ends the expression and is left unread, so the caller can look for its own
    // `,`, `)` or keyword.
    if (kind != TokenKind::Plus && kind != TokenKind::Minus && kind != TokenKind::Concat) return left;
    // A long chain deepens the tree on its left side without any recursion here, so each operator
    // has to be counted separately.
    nodes.push_back(LANG_TRY(p.nest()));
    p.advance();
    Row right = LANG_TRY(row_function(p));
    // The tree so far becomes the left child, which makes `a - b || c` Concat(Sub(a, b), c): `||`
    // does not bind differently from `-`.
    if (kind == TokenKind::Plus) {
      left = Row{Row::Add{boxed(std::move(left)), boxed(std::move(right))}};
    } else if (kind == TokenKind::Minus) {
      left = Row{Row::Sub{boxed(std::move(left)), boxed(std::move(right))}};
    } else {
      left = Row{Row::Concat{boxed(std::move(left)), boxed(std::move(right))}};
    }
  }
}

// Reads one operand with its casts, and stops before any operator. The order of the tests matters:
// a word is tried as INTERVAL, as a clock word, as a row function and as some other call before it
// may be a column.
LangResult<ParsedRowExpr> row_function(Parser& p) {
  // A group is read as a whole expression, so casts after the `)` apply to all of it: `(a ||
  // b)::date` casts the joined text.
  if (p.eat(TokenKind::LParen)) {
    Row inner = LANG_TRY(row_expr(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return row_casts(p, std::move(inner));
  }
  switch (p.current().kind) {
    case TokenKind::Str:
    case TokenKind::Number:
    case TokenKind::Param:
    // A minus at the start of an operand belongs to a literal, so `-5` is accepted while `-price`
    // fails in row_literal.
    case TokenKind::Minus: return row_casts(p, Row{Row::Lit{LANG_TRY(row_literal(p))}});
    // Quoted names skip the word tests below, so a column may be called "interval" or "now" when
    // it is quoted.
    case TokenKind::QuotedIdent: return row_casts(p, Row{Row::Column{LANG_TRY(p.name())}});
    case TokenKind::Ident: break;
    default:
      return std::unexpected(p.syntax_here(fmt::format("expected a value, found `{}`", describe_token(p.current()))));
  }
  p.skip_catalog_qualifier();
  const std::string word = upper_ascii(p.current().text());
  // Has to come before the function lookup, because INTERVAL is listed in ROW_FUNCTIONS but
  // row_function_call has no branch for it.
  if (word == "INTERVAL") return Row{Row::Interval{LANG_TRY(interval_literal(p))}};
  if (auto clock = LANG_TRY(clock_operand(p))) {
    Row now = clock->date_only ? Row{Row::CurrentDate{}} : Row{Row::Now{}};
    // An offset from the clock is written out as an addition, so one day gives Add(Now,
    // Interval(86400000000)). A zero offset adds no node.
    if (clock->offset != 0) {
      now = Row{Row::Add{boxed(std::move(now)), boxed(Row{Row::Interval{clock->offset}})}};
    }
    return row_casts(p, std::move(now));
  }
  // A row function's name without its `(` is a column's.
  if (is_row_function_name(word) && p.peek_at(1).kind == TokenKind::LParen) {
    p.advance();
    return row_casts(p, LANG_TRY(row_function_call(p, word)));
  }
  // A call that is not a row function is always an error. The parser's own refusal for the word is
  // preferred, and the general message is used when it has none.
  if (p.peek_at(1).kind == TokenKind::LParen) {
    if (auto refusal = p.refuse_construct_word(word)) return std::unexpected(std::move(*refusal));
    return std::unexpected(
        LangError::unsupported(fmt::format("function `{}` is not in QL_CONTRACT §4.1 or §4.2", word)));
  }
  if (auto refusal = p.refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
  return row_casts(p, Row{Row::Column{LANG_TRY(p.column_name())}});
}

// Reads a string, number or parameter, folding leading minus signs into the number so the tree
// needs no negation node: `- -5` is read as 5.
LangResult<Operand> row_literal(Parser& p) {
  if (p.at(TokenKind::Minus)) {
    // Each minus sign recurses once, so each holds a level and a long run of them meets the
    // nesting limit.
    Parser::Nest held = LANG_TRY(p.nest());
    p.advance();
    Operand inner = LANG_TRY(row_literal(p));
    // Only a number can be negated while parsing; a parameter's value is not known yet, so `-$1`
    // is refused.
    if (const auto* n = inner.as<Operand::Num>()) return Operand{n->negated()};
    return std::unexpected(
        LangError::unsupported(fmt::format("unary minus applies to a number, not to {}", debug_text(inner))));
  }
  switch (p.current().kind) {
    case TokenKind::Str: return Operand{Operand::Str{p.advance().text()}};
    case TokenKind::Number: return Operand{p.advance().number()};
    case TokenKind::Param: return Operand{Operand::Param{p.advance().param()}};
    default:
      return std::unexpected(p.syntax_here(fmt::format("expected a literal, found `{}`", describe_token(p.current()))));
  }
}

// A cast that wraps the value (::date, ::text) deepens the tree, so it holds
// one nesting level until the casts are read.
LangResult<ParsedRowExpr> row_casts(Parser& p, ParsedRowExpr expr) {
  std::vector<Parser::Nest> nodes;
  while (p.at(TokenKind::DoubleColon)) {
    // Marks the `::` itself, which is where the error for a missing type points.
    const uint64_t offset = p.byte_offset();
    p.advance();
    if (!p.at(TokenKind::Ident)) return std::unexpected(LangError::syntax("expected a type after `::`", offset));
    const std::string type = upper_ascii(p.current().text());
    // These change the value, so they become nodes, innermost first: `ts::date::text` is
    // CastText(CastDate(ts)). VARCHAR is the same cast as TEXT.
    if (type == "DATE" || type == "TEXT" || type == "VARCHAR") {
      nodes.push_back(LANG_TRY(p.nest()));
      p.advance();
      if (type == "DATE") {
        expr = Row{Row::CastDate{boxed(std::move(expr))}};
      } else {
        expr = Row{Row::CastText{boxed(std::move(expr))}};
      }
      continue;
    }
    p.advance();
    bool neutral = false;
    for (std::string_view word : kNeutralRowCasts) neutral = neutral || type == word;
    // A neutral cast is consumed and leaves the tree as it was, so `x::int::date` is just
    // CastDate(x).
    if (neutral) continue;
    if (type != "DOUBLE") {
      return std::unexpected(
          LangError::unsupported(fmt::format("cast `::{}` has no Tier-1 meaning in a row expression", type)));
    }
    // DOUBLE PRECISION is neutral too, but it is two words, so it cannot sit in the table with the
    // others.
    LANG_TRY_VOID(p.expect_keyword("PRECISION"));
  }
  return expr;
}

}  // namespace dravino::lang::sql

// GQL function calls: the closed expression pack (aggregates, CAST, NULLIF,
// COALESCE, the element and path functions, the scalar functions), the host
// forms that reach the indexes as SQL spells them, and the refusals of every
// other name.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lang/parser.h"
#include "lang/refusals.h"
#include "lang/try.h"

namespace dravino::lang {
namespace {

// Used for a wrong number of arguments as well as for an unknown name.
constexpr std::string_view kUndefinedFunction = "42883";

// The order must follow the GqlAggregate enumerators, because aggregate_of casts the position:
// AVG, at position 2, becomes the enumerator of value 2. Swapping two names would silently swap
// the aggregates.
constexpr std::array<std::string_view, 6> kAggregateNames = {"COUNT", "SUM", "AVG", "MIN", "MAX", "ARRAY_AGG"};

// Compares exactly, so the caller has to pass the name in upper case.
std::optional<GqlAggregate> aggregate_of(std::string_view name) {
  for (size_t code = 0; code < kAggregateNames.size(); ++code) {
    if (kAggregateNames[code] == name) return static_cast<GqlAggregate>(code);
  }
  return std::nullopt;
}

// "A, B and C"
std::string and_list(std::span<const std::string_view> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first and turns to " and " ahead of the last, so
    // two names read "A and B" and one stands alone.
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// How many arguments a scalar function takes: [min, max], no max for CONCAT.
struct Arity {
  size_t min;
  std::optional<size_t> max;
};

Arity arity_of(GqlScalarFn fn) {
  switch (fn.code) {
    case GqlScalarFn::Power: return {2, 2};
    case GqlScalarFn::Substring: return {2, 3};
    case GqlScalarFn::Concat: return {1, std::nullopt};
    // One argument is the default; a scalar function that takes more needs its own case, or the
    // arity check in gql_call refuses it.
    default: return {1, 1};
  }
}

// SUBSTRING gives "2 to 3", CONCAT "1 or more" and POWER "2".
std::string arity_text(Arity arity) {
  if (!arity.max) return fmt::format("{} or more", arity.min);
  if (*arity.max != arity.min) return fmt::format("{} to {}", arity.min, *arity.max);
  return fmt::format("{}", arity.min);
}

// The names listed come from the tables the lookups use, so a new aggregate or graph function
// appears in the message without an edit here.
LangError pack_refusal(std::string_view written) {
  return LangError::sql(
      fmt::format("function `{}` is not in the GQL expression pack, which holds {}, COALESCE, NULLIF, CAST, the "
                  "aggregates {}, and the graph functions {}",
                  written, fmt::join(gql::gql_expression_pack_names(), ", "), gql_aggregate_list_text(),
                  gql_element_list_text()),
      kUndefinedFunction);
}

}  // namespace

std::string gql_aggregate_list_text() { return and_list(kAggregateNames); }

std::string gql_element_list_text() { return and_list(gql::gql_element_fn_names()); }

// Must be entered with the function name as the current token and its opening parenthesis next:
// each accepted branch skips the two with a pair of unchecked advances. The name is matched in
// upper case, while the original spelling is kept for the last refusal. A name that matches no
// branch is refused with nothing consumed.
LangResult<ParsedExpr> Parser::gql_call() {
  const std::string written = current().text;
  const std::string name = upper_ascii(written);
  if (auto aggregate = aggregate_of(name)) {
    advance();
    advance();
    ParsedExpr::Aggregate call{*aggregate, false, std::nullopt};
    // Only COUNT accepts a star, and the empty argument is what marks COUNT(*). For the others the
    // star goes to gql_expr as if it began an expression.
    if (*aggregate == GqlAggregate::Count && eat(TokenKind::Star)) {
      LANG_TRY_VOID(expect_token(TokenKind::RParen));
      return ParsedExpr{std::move(call)};
    }
    if (at_keyword("DISTINCT")) {
      if (*aggregate != GqlAggregate::Count) {
        return std::unexpected(LangError::unsupported(
            fmt::format("{}(DISTINCT ...) is not in the aggregate pack; COUNT(DISTINCT x) is", name)));
      }
      advance();
      call.distinct = true;
    }
    call.arg = boxed(LANG_TRY(gql_expr()));
    LANG_TRY_VOID(expect_token(TokenKind::RParen));
    return ParsedExpr{std::move(call)};
  }
  if (name == "CAST") {
    advance();
    advance();
    ParsedExpr inner = LANG_TRY(gql_expr());
    LANG_TRY_VOID(expect_keyword("AS"));
    GqlCastType target = LANG_TRY(gql_cast_target());
    LANG_TRY_VOID(expect_token(TokenKind::RParen));
    return ParsedExpr{ParsedExpr::Cast{target, boxed(std::move(inner))}};
  }
  if (name == "NULLIF") {
    advance();
    advance();
    ParsedExpr a = LANG_TRY(gql_expr());
    LANG_TRY_VOID(expect_token(TokenKind::Comma));
    ParsedExpr b = LANG_TRY(gql_expr());
    LANG_TRY_VOID(expect_token(TokenKind::RParen));
    return ParsedExpr{ParsedExpr::NullIf{boxed(std::move(a)), boxed(std::move(b))}};
  }
  if (name == "COALESCE") {
    advance();
    advance();
    // No closing parenthesis is expected in this branch, so gql_expr_list is relied on to consume
    // it; the comma form of the scalar functions below relies on the same.
    return ParsedExpr{ParsedExpr::Coalesce{LANG_TRY(gql_expr_list())}};
  }
  if (uint8_t code = GqlElementFn::from_name(name); code != gql::kNoFunction) {
    advance();
    advance();
    ParsedExpr arg = LANG_TRY(gql_expr());
    // Tested ahead of the closing parenthesis so that a second argument is reported as a wrong
    // count instead of an unexpected token.
    if (at(TokenKind::Comma)) {
      return std::unexpected(LangError::sql(fmt::format("{} takes one argument", name), kUndefinedFunction));
    }
    LANG_TRY_VOID(expect_token(TokenKind::RParen));
    return ParsedExpr{ParsedExpr::Element{GqlElementFn{static_cast<GqlElementFn::Code>(code)}, boxed(std::move(arg))}};
  }
  if (uint8_t code = GqlScalarFn::from_name(name); code != gql::kNoFunction) {
    const GqlScalarFn fn{static_cast<GqlScalarFn::Code>(code)};
    advance();
    advance();
    std::vector<ParsedExpr> args;
    // The first argument is read unconditionally, so an empty pair of parentheses fails in
    // gql_expr and not in the arity check.
    args.push_back(LANG_TRY(gql_expr()));
    // `SUBSTRING(s FROM 2 FOR 3)` yields the same three arguments, in the same order, as
    // `SUBSTRING(s, 2, 3)`, so later stages see one form.
    if (fn.code == GqlScalarFn::Substring && eat_keyword("FROM")) {
      args.push_back(LANG_TRY(gql_expr()));
      if (eat_keyword("FOR")) args.push_back(LANG_TRY(gql_expr()));
      LANG_TRY_VOID(expect_token(TokenKind::RParen));
    } else if (eat(TokenKind::Comma)) {
      std::vector<ParsedExpr> rest = LANG_TRY(gql_expr_list());
      for (ParsedExpr& arg : rest) args.push_back(std::move(arg));
    } else {
      LANG_TRY_VOID(expect_token(TokenKind::RParen));
    }
    const Arity arity = arity_of(fn);
    // Checked once the whole call is read, so the message can give the real count: `POWER(2)`
    // fails with "POWER takes 2 arguments, not 1".
    if (args.size() < arity.min || (arity.max && args.size() > *arity.max)) {
      return std::unexpected(LangError::sql(
          fmt::format("{} takes {} arguments, not {}", fn.name(), arity_text(arity), args.size()),
          kUndefinedFunction));
    }
    return ParsedExpr{ParsedExpr::Scalar{fn, std::move(args)}};
  }
  // The specific refusals come before the general one; otherwise these words would only be
  // reported as outside the pack.
  if (auto refusal = refuse_construct_word(name)) return std::unexpected(std::move(*refusal));
  if (name == "SEARCH" || name == "SEARCH_SCORE") return std::unexpected(refuse_gql("search()"));
  return std::unexpected(pack_refusal(written));
}

LangResult<GqlCastType> Parser::gql_cast_target() {
  for (std::string_view word : {"VECTOR", "GEOMETRY", "GEOGRAPHY"}) {
    if (at_keyword(word)) {
      std::string lower(word);
      // The words in the list are all capital letters, so a fixed shift is enough to lower them.
      for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
      return std::unexpected(LangError::unsupported(fmt::format(
          "a {} is not a value of its own in a GQL expression: write `x::vector` as an operand of `<=>`, `<->` or "
          "`<#>`, and a shape inside ST_DWithin, ST_Intersects, ST_Within, ST_Contains or ST_Distance",
          lower)));
    }
  }
  return std::unexpected(LangError::unsupported("GQL casts wait on the column type grammar"));
}

}  // namespace dravino::lang

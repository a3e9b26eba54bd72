// GQL function calls: the closed expression pack (aggregates, CAST, NULLIF,
// COALESCE, the element and path functions, the scalar functions), the host
// forms that reach the indexes as SQL spells them, and the refusals of every
// other name.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/gql/expr.h"
#include "lang/gql/host.h"
#include "lang/names.h"
#include "lang/sql/ddl/column.h"
#include "lang/try.h"

namespace dravino::lang::gql {

using front::Parser;
using front::TokenKind;
using front::refuse_gql;
using front::upper_ascii;
using sql::ddl::ColumnType;

namespace {

// Used both for a name outside the pack and for a known function called with the wrong number of
// arguments.
constexpr std::string_view kUndefinedFunction = "42883";

// The position is the enumerator's value: aggregate_of casts the index, so SUM at 1 becomes
// GqlAggregate 1. Keep the order in step with the enum.
constexpr std::array<std::string_view, 6> kAggregateNames = {"COUNT", "SUM", "AVG", "MIN", "MAX", "ARRAY_AGG"};

// Expects the name in upper case, as gql_call passes it; the comparison is exact.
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
    // The last name gets " and ", the ones between a comma: for three names, i = 1 adds ", " and i
    // = 2 adds " and ". A single name has no separator.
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

// Functions not listed take exactly one argument, so a new one with another count needs a case
// here.
Arity arity_of(GqlScalarFn fn) {
  switch (fn.code) {
    case GqlScalarFn::Power: return {2, 2};
    case GqlScalarFn::Substring: return {2, 3};
    case GqlScalarFn::Concat: return {1, std::nullopt};
    default: return {1, 1};
  }
}

// CONCAT's open range reads "1 or more", SUBSTRING's "2 to 3" and POWER's "2".
std::string arity_text(Arity arity) {
  if (!arity.max) return fmt::format("{} or more", arity.min);
  if (*arity.max != arity.min) return fmt::format("{} to {}", arity.min, *arity.max);
  return fmt::format("{}", arity.min);
}

// `written` is the spelling in the query, quoted back as the user typed it; lookups use the
// upper-case name instead.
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

namespace {

// Each call form below starts with the cursor on the name and `(` after it;
// they are kept apart so that a call nested in a call's argument stacks only
// the frame of its own form.

[[gnu::noinline]] LangResult<ParsedExpr> gql_aggregate_call(Parser& p, GqlAggregate function, std::string_view name) {
  p.advance();
  p.advance();
  ParsedExpr::Aggregate call{function, false, std::nullopt};
  // `*` is taken for COUNT alone and leaves `arg` empty, which is how COUNT(*) is told from
  // COUNT(x). For other aggregates the `*` reaches the expression parser.
  if (function == GqlAggregate::Count && p.eat(TokenKind::Star)) {
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return ParsedExpr{std::move(call)};
  }
  if (p.at_keyword("DISTINCT")) {
    if (function != GqlAggregate::Count) {
      return std::unexpected(LangError::unsupported(
          fmt::format("{}(DISTINCT ...) is not in the aggregate pack; COUNT(DISTINCT x) is", name)));
    }
    p.advance();
    call.distinct = true;
  }
  call.arg = boxed(LANG_TRY(gql_expr(p)));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return ParsedExpr{std::move(call)};
}

[[gnu::noinline]] LangResult<ParsedExpr> cast_call(Parser& p) {
  p.advance();
  p.advance();
  ParsedExpr inner = LANG_TRY(gql_expr(p));
  LANG_TRY_VOID(p.expect_keyword("AS"));
  const GqlCastType target = LANG_TRY(gql_cast_target(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return ParsedExpr{ParsedExpr::Cast{target, boxed(std::move(inner))}};
}

[[gnu::noinline]] LangResult<ParsedExpr> nullif_call(Parser& p) {
  p.advance();
  p.advance();
  ParsedExpr a = LANG_TRY(gql_expr(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  ParsedExpr b = LANG_TRY(gql_expr(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return ParsedExpr{ParsedExpr::NullIf{boxed(std::move(a)), boxed(std::move(b))}};
}

[[gnu::noinline]] LangResult<ParsedExpr> coalesce_call(Parser& p) {
  p.advance();
  p.advance();
  // gql_expr_list takes the closing parenthesis too, so none is expected here.
  return ParsedExpr{ParsedExpr::Coalesce{LANG_TRY(gql_expr_list(p))}};
}

[[gnu::noinline]] LangResult<ParsedExpr> element_call(Parser& p, GqlElementFn function) {
  p.advance();
  p.advance();
  ParsedExpr arg = LANG_TRY(gql_expr(p));
  // Tested before the `)` so that a second argument is reported as a wrong count and not as a
  // missing parenthesis.
  if (p.at(TokenKind::Comma)) {
    return std::unexpected(
        LangError::sql(fmt::format("{} takes one argument", function.name()), kUndefinedFunction));
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return ParsedExpr{ParsedExpr::Element{function, boxed(std::move(arg))}};
}

// The arguments after the first: SUBSTRING's FROM and FOR, or a `,` list.
[[gnu::noinline]] LangResult<void> more_arguments(Parser& p, GqlScalarFn function, std::vector<ParsedExpr>& args) {
  // `SUBSTRING(s FROM 2 FOR 3)` yields the same three arguments as `SUBSTRING(s, 2, 3)`. FOR is
  // looked for only after FROM, so `SUBSTRING(s FOR 3)` fails at the expected `)`.
  if (function.code == GqlScalarFn::Substring && p.eat_keyword("FROM")) {
    args.push_back(LANG_TRY(gql_expr(p)));
    if (p.eat_keyword("FOR")) args.push_back(LANG_TRY(gql_expr(p)));
    return p.expect_token(TokenKind::RParen);
  }
  if (!p.eat(TokenKind::Comma)) return p.expect_token(TokenKind::RParen);
  // The list parser consumes the `)`, so this path returns without expecting one, unlike the two
  // above.
  for (ParsedExpr& arg : LANG_TRY(gql_expr_list(p))) args.push_back(std::move(arg));
  return {};
}

[[gnu::noinline]] LangResult<ParsedExpr> scalar_call(Parser& p, GqlScalarFn function) {
  p.advance();
  p.advance();
  std::vector<ParsedExpr> args;
  // One argument is parsed before any counting, so empty parentheses fail as a missing expression,
  // not as a wrong count.
  args.push_back(LANG_TRY(gql_expr(p)));
  LANG_TRY_VOID(more_arguments(p, function, args));
  const Arity arity = arity_of(function);
  // Checked once all arguments are read, so the message can give the real number: SUBSTRING with
  // one argument has 1 < 2 and reports "takes 2 to 3 arguments, not 1".
  if (args.size() < arity.min || (arity.max && args.size() > *arity.max)) {
    return std::unexpected(LangError::sql(
        fmt::format("{} takes {} arguments, not {}", function.name(), arity_text(arity), args.size()),
        kUndefinedFunction));
  }
  return ParsedExpr{ParsedExpr::Scalar{function, std::move(args)}};
}

// A name outside the pack and the host forms: search()'s GQL_TABLE row, or
// the pack's refusal.
[[gnu::noinline]] LangError not_in_pack(std::string_view name, std::string_view written) {
  if (name == "SEARCH" || name == "SEARCH_SCORE") return refuse_gql("search()");
  return pack_refusal(written);
}

[[gnu::noinline]] LangResult<ParsedExpr> host_call(Parser& p, std::string_view name) {
  // Two outcomes are kept apart: an error inside a recognised form is returned at once, while an
  // empty result means the name is no host form. In the second case the cursor must still be on
  // the name, whose text the refusal quotes.
  auto form = LANG_TRY(gql_host_form(p, name));
  if (!form) return std::unexpected(not_in_pack(name, p.current().text()));
  return host(std::move(*form));
}

// The GQL cast of a SQL column type; dates and timestamps are Int columns
// told apart by their declared type.
std::optional<GqlCastType> gql_cast_type_of(const ColumnType& type) {
  using Tag = engine::store::Kind::Tag;
  switch (type.kind.tag()) {
    case Tag::Text: return GqlCastType::Text;
    case Tag::Int:
      // The match on the declared type is exact; any other Int column casts to BigInt. Without
      // these two tests dates and timestamps would become plain integers.
      if (type.declared_type == "DATE") return GqlCastType::Date;
      if (type.declared_type == "TIMESTAMPTZ") return GqlCastType::TimestampTz;
      return GqlCastType::BigInt;
    case Tag::Real: return GqlCastType::DoublePrecision;
    case Tag::Bool: return GqlCastType::Boolean;
    case Tag::Json: return GqlCastType::Jsonb;
    default: return std::nullopt;
  }
}

}  // namespace

// Expects the cursor on the name. Names match in any ASCII case through the upper-cased copy. The
// pack is tried first, then refusals of construct words, and host forms last, so a pack name is
// never looked up as a host form and host_call has the final word on unknown names.
LangResult<ParsedExpr> gql_call(Parser& p) {
  const std::string name = upper_ascii(p.current().text());
  if (auto aggregate = aggregate_of(name)) return gql_aggregate_call(p, *aggregate, name);
  if (name == "CAST") return cast_call(p);
  if (name == "NULLIF") return nullif_call(p);
  if (name == "COALESCE") return coalesce_call(p);
  // from_name signals a miss with kNoFunction, so the code may be cast to the enum only after this
  // test.
  if (uint8_t code = GqlElementFn::from_name(name); code != gql::kNoFunction) {
    return element_call(p, GqlElementFn{static_cast<GqlElementFn::Code>(code)});
  }
  if (uint8_t code = GqlScalarFn::from_name(name); code != gql::kNoFunction) {
    return scalar_call(p, GqlScalarFn{static_cast<GqlScalarFn::Code>(code)});
  }
  if (auto refusal = p.refuse_construct_word(name)) return std::unexpected(std::move(*refusal));
  return host_call(p, name);
}

// Leaves the cursor after the type; a CAST's `)` is for the caller to take.
LangResult<GqlCastType> gql_cast_target(Parser& p) {
  // Caught before column_type, so that the user is told where such values can be written instead
  // of getting the general refusal at the end.
  for (std::string_view word : {"VECTOR", "GEOMETRY", "GEOGRAPHY"}) {
    if (p.at_keyword(word)) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "a {} is not a value of its own in a GQL expression: write `x::vector` as an operand of `<=>`, `<->` or "
          "`<#>`, and a shape inside ST_DWithin, ST_Intersects, ST_Within, ST_Contains or ST_Distance",
          ascii_lower(word))));
    }
  }
  auto type = sql::ddl::column_type(p);
  if (!type) return std::unexpected(std::move(type.error()));
  if (auto target = gql_cast_type_of(*type)) return *target;
  return std::unexpected(
      LangError::unsupported(fmt::format("a cast to {} is not in the GQL expression pack", type->kind.display())));
}

}  // namespace dravino::lang::gql

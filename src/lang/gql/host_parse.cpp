// The host forms of a GQL expression: bm25(...), to_tsvector(...) @@
// to_tsquery(...), ST_Distance and the index-side spatial predicates, read
// with the SQL grammar's own text search and spatial routines so that their
// configuration, SRID and geography rules are the same in both languages.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/gql/expr.h"
#include "lang/gql/host.h"
#include "lang/sql/operand.h"
#include "lang/sql/select_statement.h"
#include "lang/sql/spatial.h"
#include "lang/sql/text_search.h"
#include "lang/try.h"

namespace dravino::lang::gql {

using front::Parser;
using front::TokenKind;
using front::describe_token;
using sql::GeoArg;
using sql::Operand;
using sql::SpatialArgs;
using sql::SpatialOp;
using sql::TsQuery;

namespace {

// Each form starts with the cursor on its name; the expression argument may
// hold another call, so each keeps a frame of its own.

[[gnu::noinline]] LangResult<HostForm> bm25(Parser& p) {
  p.advance();
  p.advance();
  ParsedExpr field = LANG_TRY(gql_expr(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  Operand query = LANG_TRY(sql::operand(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return HostForm{HostForm::Text{std::move(field), TsQuery{std::move(query), false, false}, true}};
}

[[gnu::noinline]] LangResult<HostForm> text_match(Parser& p) {
  p.advance();
  p.advance();
  LANG_TRY_VOID(sql::text_search_config(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  ParsedExpr field = LANG_TRY(gql_expr(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  if (!p.eat(TokenKind::AtAt)) {
    return std::unexpected(p.syntax_here(fmt::format(
        "expected `@@` after to_tsvector, found `{}`: a text vector is read only by a match", describe_token(p.current()))));
  }
  TsQuery query = LANG_TRY(sql::to_tsquery_call(p));
  return HostForm{HostForm::Text{std::move(field), std::move(query), false}};
}

// The expression reader has taken every `::` after the field, so the SQL
// cast reader finds none and the geography rule looks at the shape alone.
[[gnu::noinline]] LangResult<HostForm> distance(Parser& p) {
  p.advance();
  p.advance();
  ParsedExpr field = LANG_TRY(gql_expr(p));
  LANG_TRY_VOID(sql::cast_suffix(p));
  GeoArg point = LANG_TRY(sql::st_distance_point(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return HostForm{HostForm::Distance{std::move(field), std::move(point)}};
}

[[gnu::noinline]] LangResult<HostForm> spatial(Parser& p) {
  const SpatialOp op = LANG_TRY(sql::spatial_predicate_name(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  ParsedExpr field = LANG_TRY(gql_expr(p));
  LANG_TRY_VOID(sql::cast_suffix(p));
  SpatialArgs args = LANG_TRY(sql::spatial_predicate_args(p, op));
  return HostForm{HostForm::Spatial{op, std::move(field), std::move(args.shape), std::move(args.radius)}};
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

LangResult<std::optional<HostForm>> gql_host_form(Parser& p, std::string_view name) {
  if (name == "BM25") return bm25(p);
  if (name == "TO_TSVECTOR") return text_match(p);
  if (name == "ST_DISTANCE") return distance(p);
  if (one_of(name, {"ST_DWITHIN", "ST_INTERSECTS", "ST_WITHIN", "ST_CONTAINS", "ST_COVERS", "ST_CROSSES"})) {
    return spatial(p);
  }
  return std::nullopt;
}

}  // namespace dravino::lang::gql

// HostForm: the SQL forms a GQL expression may use to reach the indexes, as
// SQL spells them: a text match or BM25 score, the four index-side spatial
// predicates, ST_Distance to a point, and the vector distance operators.
// Their constant parts stay SQL operands, so `$n` may stand for them.
#pragma once

#include <optional>
#include <variant>

#include "lang/gql/expr.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/rank_expr.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::gql {

struct HostForm {
  // bm25(field, q) when `scored`; to_tsvector('simple', field) @@
  // to_tsquery('simple', q) otherwise.
  struct Text {
    ParsedExpr field;
    sql::TsQuery query;
    bool scored = false;
    bool operator==(const Text&) const = default;
  };
  struct Spatial {
    sql::SpatialOp predicate;
    ParsedExpr field;
    sql::GeoArg shape;
    std::optional<sql::Operand> radius;  // DWithin only
    bool operator==(const Spatial&) const = default;
  };
  // ST_Distance(field, point)
  struct Distance {
    ParsedExpr field;
    sql::GeoArg point;
    bool operator==(const Distance&) const = default;
  };
  struct VectorDistance {
    sql::DistanceOp op;
    ParsedExpr left;
    ParsedExpr right;
    bool operator==(const VectorDistance&) const = default;
  };

  std::variant<Text, Spatial, Distance, VectorDistance> value;

  // The expression children: the field, or both operands left to right.
  std::vector<const ParsedExpr*> children() const;
  bool operator==(const HostForm&) const = default;
};

inline ParsedExpr host(HostForm form) {
  return ParsedExpr{ParsedExpr::Host{Box<HostForm>::make(std::move(form))}};
}

// --- Grammar (host_parse.cpp): the host form the upper-cased name opens;
// none (nothing consumed) when the name opens none.
LangResult<std::optional<HostForm>> gql_host_form(front::Parser& p, std::string_view name);

}  // namespace dravino::lang::gql

// HostForm: the SQL forms a GQL expression may use to reach the indexes, as
// SQL spells them: a text match or BM25 score, the four index-side spatial
// predicates, ST_Distance to a point, and the vector distance operators.
// Their constant parts stay SQL operands, so `$n` may stand for them.
#pragma once

#include <optional>
#include <variant>

#include "lang/gql/expr.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/rank_expr.h"

namespace dravino::lang {

struct HostForm {
  // bm25(field, q) when `scored`; to_tsvector('simple', field) @@
  // to_tsquery('simple', q) otherwise.
  struct Text {
    ParsedExpr field;
    TsQuery query;
    bool scored = false;
    bool operator==(const Text&) const = default;
  };
  struct Spatial {
    SpatialOp predicate;
    ParsedExpr field;
    GeoArg shape;
    std::optional<Operand> radius;  // DWithin only
    bool operator==(const Spatial&) const = default;
  };
  // ST_Distance(field, point)
  struct Distance {
    ParsedExpr field;
    GeoArg point;
    bool operator==(const Distance&) const = default;
  };
  struct VectorDistance {
    DistanceOp op;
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

}  // namespace dravino::lang

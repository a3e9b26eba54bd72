// NodeSource: what an index Seed reads instead of scanning its collection:
// index probes whose postings are intersected, and optionally a vector
// order that reads the rows nearest first. The plan keeps its sources in
// one table; a node-source Seed names its source by index, and the
// evaluator turns the source into an engine query for each input row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "lang/gql/bound_expr.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/rank_expr.h"

namespace dravino::lang::gql {

// One index probe. Index ids are the catalog's IndexDescriptor ids.
struct SeedProbe {
  // property `op` value over a scalar index; never `<>`.
  struct Scalar {
    uint64_t index = 0;
    engine::store::Kind kind = engine::store::Kind::Text;  // the index's key kind
    std::string property;
    sql::CompareOp op = sql::CompareOp::Eq;
    BoundExpr value;
    bool operator==(const Scalar&) const = default;
  };
  // A text match, its query with the form's two syntax flags.
  struct Text {
    uint64_t index = 0;
    sql::TsQuery query;
    bool operator==(const Text&) const = default;
  };
  // A spatial predicate over a point index (`point_index`) or a geometry one.
  struct Spatial {
    uint64_t index = 0;
    bool point_index = false;
    sql::SpatialOp function = sql::SpatialOp::Intersects;
    sql::GeoArg geometry;
    std::optional<sql::Operand> distance;  // ST_DWITHIN's
    bool operator==(const Spatial&) const = default;
  };

  std::variant<Scalar, Text, Spatial> probe;
  bool operator==(const SeedProbe&) const = default;
};

// A Seed that reads its rows in distance order from `query`: through the
// exact index, or through the approximate one (vamana, else quantized) when
// the statement runs under SET LOCAL ef_search.
struct VectorOrder {
  std::optional<uint64_t> exact_index;
  std::optional<uint64_t> approximate_index;
  BoundExpr query;  // the constant side of the distance
  uint64_t dimension = 0;
  sql::DistanceOp op = sql::DistanceOp::Cosine;
  bool operator==(const VectorOrder&) const = default;
};

struct NodeSource {
  std::optional<VectorOrder> vector_order;
  std::vector<SeedProbe> probes;  // all restrict the one node: postings intersected
  engine::store::CollectionId collection;
  bool operator==(const NodeSource&) const = default;
};

}  // namespace dravino::lang::gql

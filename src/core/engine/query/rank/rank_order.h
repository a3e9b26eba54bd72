// The orders a page ranks by, as the ranked executor keys them, and how the
// driver's walk relates to the page's order.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/query/score_expr.h"
#include "core/engine/query/vector_query.h"

namespace dravino::engine::query::rank {

// The posting key a Driver order's walk yields; each but Entity and Key
// names the index walked. EXPLAIN prints it "driver walk key {}".
struct RankKeyKind {
  struct Entity {};
  struct Scalar {
    uint64_t index = 0;
  };
  struct Cell {
    uint64_t index = 0;
  };
  struct GeomCell {
    uint64_t index = 0;
  };
  struct Key {};

  std::variant<Entity, Scalar, Cell, GeomCell, Key> value;
};

struct RankOrder {
  // Ascending EntityId.
  struct EntityId {};
  // The value the index holds for each candidate: nulls first ascending,
  // last descending.
  struct Scalar {
    catalog::IndexDescriptor index;
    bool descending = false;
  };
  // The driver's own walk order, ascending.
  struct Driver {
    RankKeyKind key_kind;
  };

  // Exact distance to the query, nearest first; rows without a vector in
  // the exact index after every scored row, by EntityId.
  struct ExactVector {
    PreparedVectorQuery query;  // over the exact index
    index::vector::VectorMetric metric = index::vector::VectorMetric::L2;
  };
  // The `ef` best of a quantized or vamana index, reranked by exact
  // distance; never more than `ef` rows over all pages.
  struct ApproximateVector {
    PreparedVectorQuery query;  // over the approximate index
    index::vector::VectorMetric metric = index::vector::VectorMetric::L2;
    uint64_t ef = 0;  // 1..=65536
  };
  // Geodesic metres from the centre to the point the index's field holds,
  // nearest first; rows whose field is null or missing are left out.
  struct Distance {
    double lon = 0;
    double lat = 0;
    catalog::IndexDescriptor index;  // a spatial point index
  };
  // A number on the edge that reached each candidate: present values in
  // the order's direction, then every absent one, by EntityId.
  struct Edge {
    std::string property;  // a top-level member, matched byte for byte
    bool descending = false;
  };

  // BM25 relevance of one text query, best first; a candidate the query
  // does not match takes no key. The query is the prepared order's.
  struct Bm25 {
    const index::text::PreparedTextQuery* query = nullptr;
  };
  // The value of a ranking expression, in its own direction; NaN after
  // every number both ways. The expression is the prepared order's.
  struct Score {
    const ScoreExpr* expr = nullptr;
    bool descending = false;
  };

  std::variant<EntityId, Scalar, Driver, ExactVector, ApproximateVector, Distance, Edge, Bm25, Score> value;

  // The page's direction.
  bool descending() const;
};

// How the driver's walk relates to the page's order: Unordered walks to
// its end; InOrder gives keys in page order, ties included, and stops at
// the `want`-th winner; InOrderTiesReversed gives values in page order but
// ties by descending EntityId, and stops at the first strictly worse value.
enum class WalkRelation : uint8_t { Unordered = 0, InOrder = 1, InOrderTiesReversed = 2 };

}  // namespace dravino::engine::query::rank

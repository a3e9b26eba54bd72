// TypedQuery: how a caller (statement lowering, the GQL seed, the UPDATE
// pass, aggregate admission, EXPLAIN) states a query for the planner: one
// collection, the filters every result satisfies, an order, an optional
// projection and row limit, and the driver it asks for. Indexes are named
// by id only; values are plain typed values. The planner borrows the query
// for one call and checks everything in it; nothing here is checked yet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/index/graph/bfs.h"
#include "core/engine/index/spatial/geometry_predicate.h"
#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/index/text/text_query.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/query/scalar_filter.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/run/candidate_driver.h"
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::query {

using run::DriverChoice;

inline constexpr size_t kMaxQueryFilters = 64;

// A test on a property of each edge a traversal crosses.
struct EdgePredicate {
  std::string property;
  index::graph::EdgePropertyFilter::Op op = index::graph::EdgePropertyFilter::Op::Equal;
  ScalarValue value;

  // The borrowed form the search takes; valid while this predicate lives.
  index::graph::EdgePropertyFilter view() const;
};

struct QueryFilter;

// A bounded traversal from one entity; its bounds are checked when it runs.
struct GraphFilter {
  std::optional<catalog::EdgeTypeId> edge_type;  // none: every type
  std::vector<EdgePredicate> edge_predicates;
  std::vector<QueryFilter> node_predicates;  // Scalar and Point only, at most 64
  store::EntityId start;
  catalog::GraphContextId context;  // 0: the base graph
  uint64_t min_depth = 0;
  uint64_t max_depth = 1;
  uint64_t max_visited = 65'536;
  uint64_t max_edge_work = 1'000'000;
  uint64_t max_results = 65'536;
  bool include_start = false;  // with min_depth 0 the start is a result
  uint8_t direction = 0;       // 0 outgoing, 1 incoming, 2 both (outgoing first)
};

struct QueryFilter {
  struct Scalar {
    uint64_t index = 0;
    ScalarFilter filter;
  };
  // A JSON field, or a member of the row that the collection does not
  // declare, equal to a value.
  struct JsonEquality {
    std::string field;
    JsonValue value;
  };
  using Graph = GraphFilter;
  struct Point {
    uint64_t index = 0;
    index::spatial::PointFilter filter;
  };
  struct Geometry {
    uint64_t index = 0;
    index::spatial::GeometryPredicate predicate;
  };
  struct Text {
    uint64_t index = 0;
    std::string query;
    index::text::TextMatch mode = index::text::TextMatch::Any;
  };
  // A span of raw external-key bytes (not scalar-key encoded).
  struct Key {
    KeyBound lower;
    KeyBound upper;
  };
  // Entities of the queried collection, gathered while the statement
  // compiled.
  struct SemiJoin {
    std::vector<store::EntityId> entities;
  };
  struct Union {
    std::vector<QueryFilter> children;
  };
  struct Intersection {
    std::vector<QueryFilter> children;
  };
  struct Complement {
    std::shared_ptr<const QueryFilter> child;
  };

  std::variant<Scalar, JsonEquality, Graph, Point, Geometry, Text, Key, SemiJoin, Union, Intersection, Complement>
      value;
};

// A ranking expression as the caller states it, for the score compiler.
// The alternatives number as the compiled ScoreExpr's tags; operands are
// shared, never changed once built.
struct ScoreNode {
  using Operand = std::shared_ptr<const ScoreNode>;

  struct Literal {
    double value = 0;
  };
  struct Scalar {
    uint64_t index = 0;
  };
  struct Bm25 {
    uint64_t index = 0;
    std::string query;
    index::text::TextMatch mode = index::text::TextMatch::Any;
  };
  struct SearchScore {
    uint64_t index = 0;
    std::string query;
  };
  struct VectorSimilarity {
    uint64_t index = 0;
    index::vector::VectorMetric metric = index::vector::VectorMetric::Cosine;
    std::vector<float> vector;
  };
  struct Distance {
    uint64_t index = 0;
    double lon = 0;
    double lat = 0;
  };
  struct Add {
    Operand left, right;
  };
  struct Sub {
    Operand left, right;
  };
  struct Mul {
    Operand left, right;
  };
  struct Div {
    Operand left, right;
  };
  struct Neg {
    Operand operand;
  };

  std::variant<Literal, Scalar, Bm25, SearchScore, VectorSimilarity, Distance, Add, Sub, Mul, Div, Neg> value;
};

struct QueryOrder {
  // Ascending entity id.
  struct EntityId {};
  struct Scalar {
    uint64_t index = 0;
    bool descending = false;
  };
  struct ExactVector {
    uint64_t index = 0;
    index::vector::VectorMetric metric = index::vector::VectorMetric::Cosine;
    std::vector<float> vector;
  };
  struct ApproximateVector {
    uint64_t index = 0;
    index::vector::VectorMetric metric = index::vector::VectorMetric::Cosine;
    uint64_t ef = 0;  // the shortlist bound, 1..=65536
    std::vector<float> vector;
  };
  // Best first only.
  struct Bm25 {
    uint64_t index = 0;
    std::string query;
    index::text::TextMatch mode = index::text::TextMatch::Any;
  };
  // The order the driver walks.
  struct Driver {};
  // Nearest first from the centre over a point index (descending is refused).
  struct Distance {
    uint64_t index = 0;
    double lon = 0;
    double lat = 0;
    bool descending = false;
  };
  // By a property of the edge that reached each result.
  struct Edge {
    std::string property;
    bool descending = false;
  };
  struct Score {
    ScoreNode expr;
    bool descending = false;
  };

  std::variant<EntityId, Scalar, ExactVector, ApproximateVector, Bm25, Driver, Distance, Edge, Score> value;
};

struct TypedQuery {
  uint32_t collection = 0;
  std::vector<QueryFilter> filters;  // all hold for every result; at most kMaxQueryFilters
  QueryOrder order;
  // The output fields; none: the default row.
  std::optional<std::vector<std::string>> projection;
  std::optional<uint64_t> limit;  // none: unlimited
  DriverChoice driver;
  // Each row page assembly reads also hands over its external key, apart
  // from the output fields and their charges.
  bool with_key = false;
};

}  // namespace dravino::engine::query

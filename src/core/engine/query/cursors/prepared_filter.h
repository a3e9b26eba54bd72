// PreparedFilter: one filter of a typed query as the planner compiled it,
// kept at the filter's own position; NodePredicate: one compiled node
// predicate of a graph traversal filter. The records own everything they
// hold but the membership sets, whose blocks are shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/index/graph/traversal_node_test.h"
#include "core/engine/index/spatial/geometry_predicate.h"
#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/query/boolean_filter.h"
#include "core/engine/query/graph_search.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/query/typed_query.h"
#include "core/json/json_value.h"

namespace dravino::engine::query::cursors {

// Applied by a traversal to every node it reaches. The Scalar and Point
// slots are unbuilt when planned; the driver loop builds them before the
// traversal runs.
struct NodePredicate {
  // Equality on one encoded scalar key; needs no set.
  struct Equal {
    catalog::IndexDescriptor index;
    std::vector<uint8_t> key;
  };
  struct Scalar {
    catalog::IndexDescriptor index;
    membership::MembershipSet set;
    ScalarKeyRange range;
  };
  struct Point {
    catalog::IndexDescriptor index;
    membership::MembershipSet set;
    index::spatial::PointFilter filter;
  };

  std::variant<Equal, Scalar, Point> value;
};

struct PreparedFilter {
  // A boolean set filter; `label` is "union", "intersection", "complement"
  // for those input kinds and "set" for any other root.
  struct Boolean {
    BooleanNode tree;
    std::string label;
  };
  struct Scalar {
    catalog::IndexDescriptor index;
    ScalarKeyRange range;
    // An Exact range the driver does not walk, which the row test probes.
    bool exact_probe = false;
  };
  // Its range now rides on the Scalar filter at `into`, on the same index.
  struct Folded {
    uint64_t into = 0;
  };
  struct JsonEquality {
    std::string field;
    JsonValue value;
  };
  // A traversal, owning its edge predicates' texts and its compiled node
  // predicates; `position` is the filter's own.
  struct Graph {
    store::EntityId start;
    uint8_t direction = 0;
    catalog::GraphContextId context;
    std::optional<catalog::EdgeTypeId> edge_type;
    uint64_t min_depth = 0;
    uint64_t max_depth = 1;
    uint64_t max_visited = kMaxTraversalVisited;
    uint64_t max_edge_work = kMaxTraversalEdgeWork;
    uint64_t max_results = kMaxTraversalResults;
    bool include_start = false;
    std::vector<EdgePredicate> edge_predicates;
    std::vector<NodePredicate> node_predicates;
    uint64_t position = 0;

    // The search's parameters, borrowing this filter's texts and `views`
    // (filled here): both must outlive the traversal.
    GraphTraversal traversal(std::vector<index::graph::EdgePropertyFilter>& views,
                             index::graph::NodePredicates* predicates) const;
  };
  struct Point {
    index::spatial::PointFilter filter;
    catalog::IndexDescriptor index;
  };
  struct Geometry {
    catalog::IndexDescriptor index;
    index::spatial::GeometryPredicate predicate;
  };
  struct Text {
    index::text::PreparedTextQuery query;
  };
  // Raw external-key bytes.
  struct Key {
    ScalarKeyRange range;
  };

  std::variant<Boolean, Scalar, Folded, JsonEquality, Graph, Point, Geometry, Text, Key> value;
};

}  // namespace dravino::engine::query::cursors

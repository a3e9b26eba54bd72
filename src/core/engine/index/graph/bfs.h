// The pieces of a bounded breadth-first search over the adjacency of one
// graph context, shared by the graph driver of the query loops and the
// reachability operator of the GQL runtime (the level loop itself lives
// with the query layer, query/graph_search.h):
//
// - bfs_expand walks one entity's edges in one direction and pushes the far
//   ends that pass the edge filters and the node test into the level's
//   frontier. Every adjacency entry it examines is one unit of edge work and
//   one GraphEdges charge, the read that finds the end charged too; an
//   incoming edge whose properties are needed costs a second unit of each
//   for the point read of its primary entry, made after the walk released
//   its cursor.
// - BfsFrontier collects one level: append-only, sorted and deduplicated
//   only when it passes its bound or its level ends, so it never holds more
//   than bound + 1 entries; the first push of an entity keeps its edge.
// - merge_reached grows the sorted reached set by one linear merge.
//
// Order everywhere is (collection, sequence).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/graph/traversal_node_test.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::graph {

// One comparison on an edge's properties, borrowing its name and text:
// the property's value on the left, the filter's on the right.
struct EdgePropertyFilter {
  enum class Op : uint8_t { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };
  // Bool, Int, Real, Text.
  using Value = std::variant<bool, int64_t, double, std::string_view>;

  std::string_view property;
  Value value;
  Op op = Op::Equal;
};

// True without filters; otherwise the properties must be a non-empty object
// in which every filter holds. A string compares with Text bytewise, a
// boolean with Bool, a number with Int exactly when both are integers below
// 2^63 (else as doubles) and with Real as a double; any other pairing, and
// any comparison with NaN, fails the filter.
bool edge_properties_match(const JsonValue& properties, std::span<const EdgePropertyFilter> filters);

// The edge that reached an entity; shared by the result that carries it.
struct ReachingEdge {
  catalog::EdgeKey key;
  uint64_t edge_id = 0;
  JsonValue properties;
};
using ReachingEdgeRef = std::shared_ptr<const ReachingEdge>;

// What every expansion of one search needs.
struct BfsEdgeSpec {
  catalog::GraphContextId context;
  std::optional<catalog::EdgeTypeId> edge_type;
  std::span<const EdgePropertyFilter> filters;
  catalog::GraphHeader header;  // read once per search
  uint64_t edge_work_limit = 1;
  bool keep_edges = false;
  run::BudgetMeter::Step step = run::BudgetMeter::Step::InterruptThenDeadline;

  bool needs_properties() const { return keep_edges || !filters.empty(); }
};

class BfsFrontier {
 public:
  struct Entry {
    store::EntityId entity;
    ReachingEdgeRef edge;
    uint32_t ordinal = 0;
  };

  // `bound`: how many distinct entities the level may add.
  explicit BfsFrontier(uint64_t bound) : bound_(bound) {}

  // InvalidInput "BFS visited limit exceeded" at the first distinct entity
  // past the bound; a repeat of a held entity keeps the first edge.
  Result<void> push(store::EntityId entity, ReachingEdgeRef edge);
  // Sorts by (collection, sequence, ordinal) and keeps each entity's first
  // push.
  void compact();

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  bool compacted() const { return compacted_; }

 private:
  std::vector<Entry> entries_;
  uint64_t bound_;
  uint32_t next_ordinal_ = 0;
  bool compacted_ = true;
};

// (collection, sequence) order, the order of the reached set and results.
inline bool entity_before(const store::EntityId& a, const store::EntityId& b) {
  return a.collection.value != b.collection.value ? a.collection.value < b.collection.value : a.sequence < b.sequence;
}

// Merges `added` (sorted, none already reached) into `reached` through
// `scratch`, whose storage the old reached set becomes.
void merge_reached(std::vector<store::EntityId>& reached, std::span<const store::EntityId> added,
                   std::vector<store::EntityId>& scratch);

// Expands `node` in `direction` (0 outgoing, 1 incoming) into `frontier`,
// skipping far ends in `reached`; `edge_work` is the search's counter.
run::QueryResult<void> bfs_expand(const BfsEdgeSpec& spec, database::Database& db, store::EntityId node,
                                  uint8_t direction, std::span<const store::EntityId> reached, BfsFrontier& frontier,
                                  uint64_t& edge_work, TraversalNodeTest& node_test);

// The edge filters, then the node test, then the push.
run::QueryResult<void> bfs_admit_edge(const BfsEdgeSpec& spec, JsonValue properties, const catalog::EdgeKey& key,
                                      uint64_t edge_id, store::EntityId other_end, BfsFrontier& frontier,
                                      TraversalNodeTest& node_test);

}  // namespace dravino::engine::index::graph

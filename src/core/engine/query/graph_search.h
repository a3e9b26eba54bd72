// The breadth-first search behind a graph traversal filter and the GQL
// reachability operator: the check of its bounds against the graph header,
// then the level loop over the expansion pieces of index/graph/bfs.h. Each
// level sees the reached set as it was when the level began; each entity is
// reached once, at its fewest hops, with the first edge met that reached it.
// Every bound is a refusal, never a truncation; the results come out in
// (collection, sequence) order whatever their depth.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/index/graph/bfs.h"
#include "core/engine/index/graph/traversal_node_test.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::engine::query {

inline constexpr uint64_t kMaxTraversalDepth = 64;
inline constexpr uint64_t kMaxTraversalVisited = 65'536;
inline constexpr uint64_t kMaxTraversalEdgeWork = 1'000'000;
inline constexpr uint64_t kMaxTraversalResults = 65'536;

// The parameters of one traversal, as a graph filter carries them.
struct GraphTraversal {
  store::EntityId start;
  uint8_t direction = 0;  // 0 outgoing, 1 incoming, 2 both (outgoing first)
  catalog::GraphContextId context;
  std::optional<catalog::EdgeTypeId> edge_type;
  uint64_t min_depth = 0;
  uint64_t max_depth = 1;
  uint64_t max_visited = kMaxTraversalVisited;  // the start included
  uint64_t max_edge_work = kMaxTraversalEdgeWork;
  uint64_t max_results = kMaxTraversalResults;
  bool include_start = false;  // the start is a result when min_depth is 0
  std::vector<index::graph::EdgePropertyFilter> edge_filters;
  index::graph::NodePredicates* node_predicates = nullptr;  // none: every entity passes
};

struct GraphResult {
  std::vector<store::EntityId> entities;  // ascending (collection, sequence)
  // With kept edges, element i reached entities[i]; none for the start.
  std::optional<std::vector<index::graph::ReachingEdgeRef>> edges;
};

// InvalidInput "invalid BFS depth/work/result bounds" unless min_depth <=
// max_depth <= 64, max_visited in 1..=65,536, max_edge_work in
// 1..=1,000,000 and max_results <= 65,536; then InvalidInput "unknown graph
// context or edge type" unless the header has handed out the context and
// the edge type, when one is named (never 0). The header read.
run::QueryResult<catalog::GraphHeader> check_graph_traversal(database::Database& db, const GraphTraversal& traversal);

// Checks the traversal, charges the start (one GraphVisited) and runs the
// levels; a search that examined no edge reads the start's row (one
// PrimaryReads; NotFound "graph endpoint" when it has none). `step` is the
// test the caller's meter runs at every step.
run::QueryResult<GraphResult> run_graph_search(database::Database& db, const GraphTraversal& traversal, bool keep_edges,
                                               run::BudgetMeter& meter, run::BudgetMeter::Step step);

}  // namespace dravino::engine::query

/*
 * Builds the parameters of a graph search from the filter that owns their data.
 */
#include "core/engine/query/cursors/prepared_filter.h"

namespace dravino::engine::query::cursors {

GraphTraversal PreparedFilter::Graph::traversal(std::vector<index::graph::EdgePropertyFilter>& views,
                                                index::graph::NodePredicates* predicates) const {
  // Cleared so that a reused vector does not repeat predicates, and filled before the result is
  // built, which borrows it.
  views.clear();
  for (const EdgePredicate& p : edge_predicates) views.push_back(p.view());
  return GraphTraversal{start,       direction,     context,     edge_type,     min_depth,  max_depth,
                        max_visited, max_edge_work, max_results, include_start, views,      predicates};
}

}  // namespace dravino::engine::query::cursors

/*
 * Runs one graph search for each graph filter of a query and gathers the results in a vector
 * indexed by filter position.
 */
#include "core/engine/query/filters/aggregate_inputs.h"

#include "core/engine/query/filters/node_predicates.h"

namespace dravino::engine::query::filters {

run::QueryResult<std::vector<std::optional<GraphResult>>> drive_aggregate_inputs(
    database::Database& db, std::span<const cursors::PreparedFilter> filters, run::BudgetMeter& meter) {
  std::vector<std::optional<GraphResult>> slots(filters.size());
  std::vector<index::graph::EdgePropertyFilter> views;
  for (const cursors::PreparedFilter& filter : filters) {
    const auto* graph = std::get_if<cursors::PreparedFilter::Graph>(&filter.value);
    if (!graph) continue;
    // The position is used as an index into the slots just below, so it must be smaller than the
    // filter count: with 3 filters, position 3 fails here instead of writing past the vector.
    if (graph->position >= slots.size()) {
      return std::unexpected(
          run::QueryError::database(Error::corrupt("graph filter position outside the query's filters")));
    }
    // Kept in a local because the traversal holds a pointer to it until the search returns; a
    // filter without node predicates passes null instead.
    GraphNodePredicates predicates(graph->node_predicates);
    const GraphTraversal traversal =
        graph->traversal(views, graph->node_predicates.empty() ? nullptr : &predicates);
    // The statement's cancel and deadline stop an aggregate's searches as
    // they stop a page's; a meter built without them reads neither.
    auto result = run_graph_search(db, traversal, false, meter, run::BudgetMeter::Step::InterruptThenDeadline);
    if (!result) return std::unexpected(std::move(result.error()));
    slots[graph->position] = std::move(*result);
  }
  return slots;
}

}  // namespace dravino::engine::query::filters

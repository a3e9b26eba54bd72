/*
 * Runs a bounded breadth-first search over the graph and returns the entities reached, with their
 * reaching edges on request. The bounds are checked first, then each level expands the nodes of
 * the one before into a frontier, which is charged, merged into the reached set and becomes the
 * next level. Results and edges grow side by side, so that one sort order can serve both at the
 * end. The meter is tested between steps, and a refusal anywhere ends the search without a partial
 * result.
 */
#include "core/engine/query/graph_search.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "core/engine/database/database.h"

namespace dravino::engine::query {

namespace {

using index::graph::BfsFrontier;
using index::graph::ReachingEdgeRef;
using store::EntityId;

std::unexpected<run::QueryError> invalid(std::string_view text) {
  return std::unexpected(run::QueryError::database(Error::invalid_input(text)));
}

// A search that examined no edge must still start at a document.
run::QueryResult<void> check_start_row(database::Database& db, EntityId start, run::BudgetMeter& meter,
                                       run::BudgetMeter::Step step) {
  if (auto r = meter.check(step); !r) return r;
  // The read is charged before it is made, so a spent budget stops it.
  if (auto r = meter.add(store::BudgetResource::PrimaryReads, 1); !r) return r;
  auto row = db.has_row(start);
  if (!row) return std::unexpected(run::QueryError::from_engine(std::move(row.error())));
  if (!*row) return std::unexpected(run::QueryError::database(Error::not_found("graph endpoint")));
  return {};
}

}  // namespace

run::QueryResult<catalog::GraphHeader> check_graph_traversal(database::Database& db, const GraphTraversal& t) {
  // The limits are tested before the header is read, so bad bounds cost no read. A max_results of
  // 0 is accepted here.
  const bool bounded = t.min_depth <= t.max_depth && t.max_depth <= kMaxTraversalDepth && t.max_visited >= 1 &&
                       t.max_visited <= kMaxTraversalVisited && t.max_edge_work >= 1 &&
                       t.max_edge_work <= kMaxTraversalEdgeWork && t.max_results <= kMaxTraversalResults;
  if (!bounded) return invalid("invalid BFS depth/work/result bounds");
  auto header = db.graph_header();
  if (!header) return std::unexpected(run::QueryError::from_engine(std::move(header.error())));
  // The header's next ids are exclusive ends: with next_edge_type 5, a named edge type must be 1
  // to 4.
  const bool known = t.context.value < header->next_context &&
                     (!t.edge_type || (t.edge_type->value >= 1 && t.edge_type->value < header->next_edge_type));
  if (!known) return invalid("unknown graph context or edge type");
  return *header;
}

run::QueryResult<GraphResult> run_graph_search(database::Database& db, const GraphTraversal& t, bool keep_edges,
                                               run::BudgetMeter& meter, run::BudgetMeter::Step step) {
  auto header = check_graph_traversal(db, t);
  if (!header) return std::unexpected(std::move(header.error()));
  if (auto r = meter.check(step); !r) return std::unexpected(std::move(r.error()));
  // The start is charged here because the levels charge their own new entries, while reached
  // already counts it.
  if (auto r = meter.add(store::BudgetResource::GraphVisited, 1); !r) return std::unexpected(std::move(r.error()));

  const index::graph::BfsEdgeSpec spec{t.context, t.edge_type, t.edge_filters, *header, t.max_edge_work,
                                       keep_edges, step};
  index::graph::TraversalNodeTest node_test(db, t.node_predicates, meter, step);
  std::vector<EntityId> reached{t.start};
  std::vector<EntityId> scratch;
  std::vector<EntityId> level{t.start};
  std::vector<EntityId> results;
  std::vector<ReachingEdgeRef> edges;
  uint64_t edge_work = 0;
  // Both ways: outgoing, then incoming. The cursor refuses any other
  // direction, so a bad one is an error rather than an empty answer.
  static constexpr uint8_t kBothWays[] = {0, 1};
  // Direction 1 becomes the one-element list {1}, and an unknown 7 is passed on as {7} for the
  // expansion to refuse. That span points into the traversal itself.
  const std::span<const uint8_t> directions =
      t.direction == 2 ? std::span<const uint8_t>(kBothWays) : std::span<const uint8_t>(&t.direction, 1);

  if (t.include_start && t.min_depth == 0) {
    if (t.max_results == 0) return invalid("BFS result limit exceeded");
    results.push_back(t.start);
    // The start has no reaching edge, but the empty entry keeps edges[i] paired with results[i].
    edges.push_back(nullptr);
  }
  for (uint64_t depth = 1; depth <= t.max_depth; ++depth) {
    if (auto r = meter.check(step); !r) return std::unexpected(std::move(r.error()));
    // The subtraction cannot wrap: max_visited is at least 1, and the visited check below ends the
    // search before reached can outgrow it. With max_visited 10 and 4 reached, the frontier is
    // built with 6.
    BfsFrontier frontier(t.max_visited - reached.size());
    for (const EntityId& node : level) {
      if (auto r = meter.check(step); !r) return std::unexpected(std::move(r.error()));
      for (const uint8_t direction : directions) {
        if (auto r = index::graph::bfs_expand(spec, db, node, direction, reached, frontier, edge_work, node_test);
            !r) {
          return std::unexpected(std::move(r.error()));
        }
      }
    }
    frontier.compact();
    auto& entries = frontier.entries();
    if (auto r = meter.check(step); !r) return std::unexpected(std::move(r.error()));
    if (auto r = meter.add(store::BudgetResource::GraphVisited, entries.size()); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (reached.size() + entries.size() > t.max_visited) return invalid("BFS visited limit exceeded");
    level.clear();
    for (const auto& entry : entries) level.push_back(entry.entity);
    // Merging waits until the whole level has been expanded, so each expansion in a level is given
    // the same reached set.
    index::graph::merge_reached(reached, level, scratch);
    // Levels above min_depth are still expanded and count as visited, but are not reported. With
    // min_depth 2 and max_depth 3, level 1 leads on to the results without being among them.
    if (depth >= t.min_depth) {
      if (results.size() + entries.size() > t.max_results) return invalid("BFS result limit exceeded");
      for (auto& entry : entries) {
        results.push_back(entry.entity);
        edges.push_back(std::move(entry.edge));
      }
    }
    if (entries.empty()) break;
  }
  // This also covers a max_depth of 0, where the loop does not run and nothing else has looked for
  // the start's row.
  if (edge_work == 0) {
    if (auto r = check_start_row(db, t.start, meter, step); !r) return std::unexpected(std::move(r.error()));
  }

  // Each level is sorted, but a deeper entity may sort before a shallower one.
  std::vector<size_t> order(results.size());
  // Positions are sorted instead of entities, so the same order can be applied to both lists.
  // Sequences 9 and 4 of one collection give the order 1, 0, and each edge follows its entity.
  std::iota(order.begin(), order.end(), size_t{0});
  std::ranges::sort(order, [&](size_t a, size_t b) { return index::graph::entity_before(results[a], results[b]); });
  GraphResult out;
  out.entities.reserve(results.size());
  for (const size_t i : order) out.entities.push_back(results[i]);
  if (keep_edges) {
    out.edges.emplace();
    out.edges->reserve(results.size());
    for (const size_t i : order) out.edges->push_back(std::move(edges[i]));
  }
  return out;
}

}  // namespace dravino::engine::query

// The moves both path searches share: reading a batch of one node's edges
// for a link, the arrival at a position (labels, bindings, predicates) with
// its undo log, and the finishing of an output row (group lists, the path,
// the ListBytes check).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/index/graph/adjacency_cursor.h"
#include "core/engine/query/gql/gql_operator.h"
#include "core/engine/query/gql/operator_tree.h"
#include "core/engine/query/gql/path_automaton.h"

namespace dravino::engine::query::gql {

// The entries one refill reads before it parks its walk.
inline constexpr uint64_t kPathEdgeBatch = 256;

// An edge met on a walk: `forward` when walked from its source.
struct PendingEdge {
  EdgeRef edge;
  store::EntityId far;
  bool forward = true;
};

// One walk over the edges of a node for one entry of a link's edge walk
// list, read in batches with the walk parked in between.
struct LinkWalk {
  size_t entry = 0;  // into the walk list
  std::optional<index::graph::AdjacencyWalk> parked;
};

// Reads up to one batch of the current walk-list entry of `walk` into
// `out`: one GraphEdges per read (the end read too), a self loop skipped on
// the incoming pass of an either-way link, a far node outside `next_labels`
// skipped, properties decoded when the link binds the edge, one
// QueueEntries charged per kept edge. At the entry's end `walk` moves to the
// next entry. Gives how many edges it kept.
run::QueryResult<uint64_t> read_link_batch(GqlRunContext& ctx, const AutomatonLink& link,
                                           std::span<const WalkEntry> walk_list,
                                           const std::optional<std::vector<store::CollectionId>>& next_labels,
                                           store::EntityId node, LinkWalk& walk, std::deque<PendingEdge>& out);

// Every slot write of a search, so that a rejected move can be taken back.
using UndoLog = std::vector<std::pair<uint16_t, GqlValue>>;
// The elements bound inside repeats, in binding order.
using GroupLog = std::vector<std::pair<uint16_t, GqlValue>>;

// Restores the slots written since `mark`, the last write first.
void undo_writes(BindingRow& row, UndoLog& undo, size_t mark);

// The binding rule: outside a repeat a slot that holds a value is a join
// (the result is the values' equality, nothing is written); otherwise the
// value is written, logged for undo, and inside a repeat appended to the
// group log.
bool bind_slot(BindingRow& row, UndoLog& undo, GroupLog* groups, uint16_t slot, GqlValue value, bool in_repeat);

// The arrival of `node` at `position`, over `edge` (crossing link position
// - 1) when given: the labels, the bindings, then the predicates, which
// read them. True when every test passed; the writes stay for the caller
// to keep or undo.
run::QueryResult<bool> arrive(GqlRunContext& ctx, BindingRow& row, UndoLog& undo, GroupLog* groups,
                              const PathAutomaton& automaton, size_t position, store::EntityId node,
                              const PendingEdge* edge);

// The output row: `row` with one list per declared group slot (the group
// log's values, in order) and the path in the path slot; the lists' bytes
// are checked against ListBytes but not held.
run::QueryResult<BindingRow> finish_output_row(GqlRunContext& ctx, BindingRow row, const PathAutomaton& automaton,
                                               std::span<const std::pair<uint16_t, GqlValue>> groups,
                                               const PathRef& path);

// Gives back `amount` of a held resource: from the operator's share and
// from the page's gauge, both stopping at 0.
void release_held(GqlAccounting& accounting, store::BudgetResource resource, uint64_t& held, uint64_t amount);

}  // namespace dravino::engine::query::gql

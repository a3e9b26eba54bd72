/*
 * Reads a node's edges in batches, tests and binds one move of a path pattern on a binding row,
 * and completes the row of a found path. read_link_batch turns stored edges into pending ones; for
 * each move the caller then has arrive check labels, bind slots and evaluate predicates. Writes to
 * the row go through an undo log, which the caller rolls back with undo_writes, also after a move
 * that was refused. finish_output_row runs last, once the path and its group values are known.
 */
#include "core/engine/query/gql/path_moves.h"

#include <algorithm>

#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/query/gql/path_rules.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

namespace {

// An absent list admits any collection, while a list that is present but empty admits none.
bool listed(const std::optional<std::vector<store::CollectionId>>& labels, store::CollectionId collection) {
  return !labels || std::ranges::find(*labels, collection) != labels->end();
}

// Only True passes, so a condition whose truth is not known rejects the move just as a false one
// does.
run::QueryResult<bool> holds(GqlRunContext& ctx, uint32_t condition, const BindingRow& row) {
  auto env = ctx.env();
  auto truth = ctx.evaluator.evaluate_condition(condition, row, env);
  if (!truth) return std::unexpected(std::move(truth.error()));
  return *truth == Truth::True;
}

}  // namespace

// Reads from one entry of the walk list per call and returns how many edges it kept. At the end of
// the entry walk.entry moves on; at the batch limit the cursor is parked in walk for the next
// call. A result of 0 therefore doesn't mean that the walk is over.
run::QueryResult<uint64_t> read_link_batch(GqlRunContext& ctx, const AutomatonLink& link,
                                           std::span<const WalkEntry> walk_list,
                                           const std::optional<std::vector<store::CollectionId>>& next_labels,
                                           store::EntityId node, LinkWalk& walk, std::deque<PendingEdge>& out) {
  kernel::check(walk.entry < walk_list.size(), "internal error: entered unreachable code: a refill walks an edge move");
  const WalkEntry& entry = walk_list[walk.entry];
  auto cursor = walk.parked ? walk.parked->resume(ctx.database)
                            : index::graph::AdjacencyCursor::open(ctx.database, node, entry.direction, link.context,
                                                                  entry.edge_type);
  walk.parked.reset();
  if (!cursor) return run::query_failure(std::move(cursor.error()));
  uint64_t kept = 0;
  for (uint64_t reads = 0;;) {
    auto next = cursor->next();
    if (!next) return run::query_failure(std::move(next.error()));
    // Charged before the end test, so the read that finds the end counts too: 3 edges read to the
    // end in one call cost 4.
    if (auto charged = ctx.accounting.charge(store::BudgetResource::GraphEdges, 1); !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    if (!*next) {
      ++walk.entry;
      return kept;
    }
    auto decoded = cursor->decode_entry(**next);
    if (!decoded) return run::query_failure(std::move(decoded.error()));
    const auto& e = *decoded;
    // An either-way link finds a self loop on its outgoing pass already.
    const bool loop_again =
        link.direction == EdgeDirection::Either && entry.direction == 1 && e.edge.source == e.edge.destination;
    if (!loop_again && listed(next_labels, e.other_end.collection)) {
      EdgeRef edge{e.edge, e.edge_id, nullptr};
      // Properties are decoded just for an edge that gets bound to a slot, as nothing else can
      // read them from the row.
      if (link.slot && e.value) {
        auto bag = index::graph::decode_edge_properties(*e.value);
        if (!bag) return run::query_failure(std::move(bag.error()));
        edge.bag = std::make_shared<const JsonValue>(std::move(*bag));
      }
      if (auto charged = ctx.accounting.charge(store::BudgetResource::QueueEntries, 1); !charged) {
        return std::unexpected(std::move(charged.error()));
      }
      out.push_back({std::move(edge), e.other_end, entry.direction == 0});
      ++kept;
    }
    // Counts skipped edges as well as kept ones, so a call stays bounded even when no edge
    // matches.
    if (++reads == kPathEdgeBatch) {
      auto parked = index::graph::AdjacencyWalk::pause(std::move(*cursor));
      if (!parked) return run::query_failure(std::move(parked.error()));
      walk.parked = std::move(*parked);
      return kept;
    }
  }
}

// Goes backwards because a slot can be written twice: after null, A, B the log holds null then A,
// and undoing in reverse ends at null.
void undo_writes(BindingRow& row, UndoLog& undo, size_t mark) {
  while (undo.size() > mark) {
    row[undo.back().first] = std::move(undo.back().second);
    undo.pop_back();
  }
}

// Outside a group, a filled slot acts as a join: the new value must equal it, and nothing is
// written. Inside a group each pass overwrites the slot, and the value is added to the group log
// if there is one.
bool bind_slot(BindingRow& row, UndoLog& undo, GroupLog* groups, uint16_t slot, GqlValue value, bool in_repeat) {
  if (!in_repeat && !row[slot].is_null()) return GqlValue::equals(row[slot], value) == Truth::True;
  if (in_repeat && groups != nullptr) groups->emplace_back(slot, value);
  undo.emplace_back(slot, std::move(row[slot]));
  row[slot] = std::move(value);
  return true;
}

run::QueryResult<bool> arrive(GqlRunContext& ctx, BindingRow& row, UndoLog& undo, GroupLog* groups,
                              const PathAutomaton& a, size_t position, store::EntityId node, const PendingEdge* edge) {
  const AutomatonPosition& at = a.positions[position];
  // Tested before the slots are written, so a wrong collection leaves the row untouched.
  if (!listed(at.labels, node.collection)) return false;
  const AutomatonLink* link = nullptr;
  if (edge != nullptr) {
    kernel::check(position > 0 && a.links[position - 1].crosses_edge(),
                  "internal error: entered unreachable code: an edge move crosses an edge link");
    link = &a.links[position - 1];
    if (link->slot && !bind_slot(row, undo, groups, *link->slot, GqlValue::edge(edge->edge),
                                 repeat_of_link(a, position - 1) != nullptr)) {
      return false;
    }
  }
  if (at.slot &&
      !bind_slot(row, undo, groups, *at.slot, GqlValue::node(node), repeat_of_position(a, position) != nullptr)) {
    return false;
  }
  // Runs after both the edge and the node are bound, so that the edge's predicate can use either;
  // the node's own predicate follows.
  if (link != nullptr && link->kind == AutomatonLink::Kind::EdgeWithPredicate) {
    auto passed = holds(ctx, link->predicate, row);
    if (!passed || !*passed) return passed;
  }
  if (at.predicate) return holds(ctx, *at.predicate, row);
  return true;
}

run::QueryResult<BindingRow> finish_output_row(GqlRunContext& ctx, BindingRow row, const PathAutomaton& a,
                                               std::span<const std::pair<uint16_t, GqlValue>> groups,
                                               const PathRef& path) {
  // One list per group slot, so a group passed zero times gives an empty list and not null. With
  // group slots 4 and 5 and the values (5, a), (5, b), slot 4 gets [] and slot 5 gets [a, b].
  std::vector<std::vector<GqlValue>> lists(a.group_slots.size());
  for (const auto& [slot, value] : groups) {
    const auto group = std::ranges::find(a.group_slots, slot, &GroupSlot::slot);
    kernel::check(group != a.group_slots.end(), "a group binding has a declared group slot");
    lists[static_cast<size_t>(group - a.group_slots.begin())].push_back(value);
  }
  uint64_t bytes = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    GqlValue& slot = row[a.group_slots[i].slot];
    slot = GqlValue::list(std::move(lists[i]), a.group_slots[i].element);
    bytes += slot.bytes();
  }
  if (a.path_slot) row[*a.path_slot] = GqlValue::path(path);
  // Charged and given back at once: the lists must fit the budget at this moment, but the charge
  // isn't held while the row travels on.
  if (bytes > 0) {
    if (auto charged = ctx.accounting.charge(store::BudgetResource::ListBytes, bytes); !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    ctx.accounting.give_back(store::BudgetResource::ListBytes, bytes);
  }
  return row;
}

// Stops at zero because held is unsigned: 2 less 3 would wrap to a huge count.
void release_held(GqlAccounting& accounting, store::BudgetResource resource, uint64_t& held, uint64_t amount) {
  held = held > amount ? held - amount : 0;
  accounting.give_back(resource, amount);
}

}  // namespace dravino::engine::query::gql

// Reach: a quantified one-edge pattern answered by the node BFS of the
// graph traversal. For each input row the nodes reached from the start in
// 0 or 1 up to 64 hops wait as a list of ids, one QueueEntries each, and
// become rows one at a time, in (collection, sequence) order.
#include <algorithm>

#include "core/engine/query/graph_search.h"
#include "core/engine/query/gql/operators.h"
#include "core/engine/query/gql/path_moves.h"

namespace dravino::engine::query::gql {

namespace {

using store::BudgetResource;

// Drains the waiting nodes of one input row before it pulls the next, so at most one row's list is
// held at a time.
class ReachOp final : public GqlOperator {
 public:
  ReachOp(OperatorBox input, const ReachSpec& spec) : input_(std::move(input)), spec_(spec) {}

  RowResult next_row(GqlRunContext& ctx) override {
    if (auto charged = held_.recharge(ctx.accounting, ctx.page); !charged) return std::unexpected(charged.error());
    for (;;) {
      while (next_ < reached_.size()) {
        const store::EntityId node = reached_[next_++];
        // The entry goes back as soon as the node is taken, whether or not the predicate lets it
        // become a row.
        release_held(ctx.accounting, BudgetResource::QueueEntries, held_.queue_entries, 1);
        // Written before the predicate, which reads the end node from the row. Each node
        // overwrites the one before it, so row_ serves the whole list.
        if (spec_.end_slot) row_[*spec_.end_slot] = GqlValue::node(node);
        if (spec_.end_predicate) {
          auto env = ctx.env();
          auto truth = ctx.evaluator.evaluate_condition(*spec_.end_predicate, row_, env);
          if (!truth) return std::unexpected(std::move(truth.error()));
          // Anything but True drops the node, an unknown result as well as False.
          if (*truth != Truth::True) continue;
        }
        if (auto charged = charge_binding_row(ctx); !charged) return std::unexpected(charged.error());
        // Gives a copy, because the nodes still waiting need row_.
        return row_;
      }
      reached_.clear();
      next_ = 0;
      auto row = input_->next_row(ctx);
      if (!row || !*row) return row;
      auto start = read_slot_node(**row, spec_.start_slot, "a path pattern's start");
      if (!start) return std::unexpected(std::move(start.error()));
      if (!*start) continue;
      auto reached = reached_nodes(ctx, **start);
      if (!reached) return std::unexpected(std::move(reached.error()));
      // Charged for the whole list before it is kept: 5 nodes take 5 entries, which go back one by
      // one above. An empty list charges 0, and the loop moves on to the next input row.
      if (auto charged = ctx.accounting.charge(BudgetResource::QueueEntries, reached->size()); !charged) {
        return std::unexpected(charged.error());
      }
      held_.queue_entries += reached->size();
      reached_ = std::move(*reached);
      row_ = std::move(**row);
    }
  }

 private:
  bool labelled(const store::EntityId& node) const {
    // No label list admits any node, while an empty one admits none.
    return !spec_.end_labels || std::ranges::find(*spec_.end_labels, node.collection) != spec_.end_labels->end();
  }

  run::QueryResult<std::vector<store::EntityId>> reached_nodes(GqlRunContext& ctx, store::EntityId start) {
    std::vector<store::EntityId> out;
    // No edge can be walked: no traversal, no read.
    if (spec_.edge_types && spec_.edge_types->empty()) {
      // Without edges only the path of 0 hops is left, so the start is the sole answer, and only
      // when the lower bound is 0.
      if (spec_.lo == 0 && labelled(start)) out.push_back(start);
      return out;
    }
    GraphTraversal traversal;
    traversal.start = start;
    traversal.direction = static_cast<uint8_t>(spec_.direction);
    traversal.context = spec_.context;
    if (spec_.edge_types) traversal.edge_type = spec_.edge_types->front();
    traversal.min_depth = spec_.lo;
    traversal.max_depth = spec_.hi;
    traversal.include_start = true;
    auto found = run_graph_search(ctx.database, traversal, false, ctx.accounting.meter(),
                                  run::BudgetMeter::Step::InterruptThenDeadline);
    if (!found) return std::unexpected(std::move(found.error()));
    for (const store::EntityId& node : found->entities) {
      // Labels restrict the end of the pattern, not the nodes on the way, so they are tested on
      // the result: a node that fails here may still have led to others that pass.
      if (labelled(node)) out.push_back(node);
    }
    return out;
  }

  OperatorBox input_;
  const ReachSpec& spec_;
  BindingRow row_;
  std::vector<store::EntityId> reached_;  // of the current row, ascending
  size_t next_ = 0;
  HeldCharge held_;
};

}  // namespace

// The operator keeps a reference to `spec`, which must outlive it.
OperatorBox make_reach(OperatorBox input, const ReachSpec& spec) {
  return std::make_unique<ReachOp>(std::move(input), spec);
}

}  // namespace dravino::engine::query::gql

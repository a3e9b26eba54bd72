// Expand: crosses one edge step of a pattern from the node in the source
// slot, one output row per matching edge, with the far node (and the edge,
// when the pattern names it) written into the row. It reads adjacency in
// batches into a queue of pending edges, held as QueueEntries, and parks
// the walk between batches so that no cursor stays open between pulls.
#include <deque>

#include "core/engine/index/graph/adjacency_cursor.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/query/gql/operators.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

namespace {

constexpr uint64_t kLargestBatch = 256;

class ExpandOp final : public GqlOperator {
 public:
  ExpandOp(OperatorBox input, const ExpandSpec& spec, std::vector<WalkEntry> walk, uint64_t first_batch)
      : input_(std::move(input)), spec_(spec), walk_(std::move(walk)), first_batch_(first_batch) {}

  RowResult next_row(GqlRunContext& ctx) override {
    if (auto charged = held_.recharge(ctx.accounting, ctx.page); !charged) return std::unexpected(charged.error());
    for (;;) {
      if (!pending_.empty()) {
        auto row = take_candidate(ctx);
        if (!row || *row) return row;
        continue;
      }
      if (current_ && current_->position < walk_.size()) {
        if (auto refilled = refill(ctx); !refilled) return std::unexpected(std::move(refilled.error()));
        continue;
      }
      auto row = input_->next_row(ctx);
      if (!row) return row;
      if (!*row) {
        current_.reset();
        return std::nullopt;
      }
      auto source = read_slot_node(**row, spec_.near_slot, "an edge pattern's endpoint");
      if (!source) return std::unexpected(std::move(source.error()));
      std::optional<store::EntityId> far;
      if (spec_.into) {
        auto bound = read_slot_node(**row, spec_.far_slot, "an edge pattern's endpoint");
        if (!bound) return std::unexpected(std::move(bound.error()));
        if (!*bound) continue;
        far = *bound;
      }
      if (!*source) continue;
      current_ = Current{std::move(**row), **source, far, 0, std::nullopt, first_batch_};
    }
  }

 private:
  struct Candidate {
    EdgeRef edge;
    store::EntityId far;
  };
  struct Current {
    BindingRow row;
    store::EntityId source;
    std::optional<store::EntityId> bound_far;  // ExpandInto's
    size_t position = 0;                       // into the walk list
    std::optional<index::graph::AdjacencyWalk> parked;
    uint64_t batch = 0;
  };

  // Writes the front candidate into the current row and tests it; the row
  // to give, or none when a predicate dropped it.
  RowResult take_candidate(GqlRunContext& ctx) {
    Candidate candidate = std::move(pending_.front());
    pending_.pop_front();
    held_.queue_entries = held_.queue_entries > 0 ? held_.queue_entries - 1 : 0;
    ctx.accounting.give_back(store::BudgetResource::QueueEntries, 1);
    kernel::check(current_.has_value(), "a refill belongs to the current row");
    BindingRow& row = current_->row;
    if (spec_.edge_slot) row[*spec_.edge_slot] = GqlValue::edge(std::move(candidate.edge));
    if (!spec_.into) row[spec_.far_slot] = GqlValue::node(candidate.far);
    for (const auto& predicate : {spec_.edge_filter, spec_.far_filter}) {
      if (!predicate) continue;
      auto env = ctx.env();
      auto truth = ctx.evaluator.evaluate_condition(*predicate, row, env);
      if (!truth) return std::unexpected(std::move(truth.error()));
      if (*truth != Truth::True) return std::nullopt;
    }
    if (auto charged = charge_binding_row(ctx); !charged) return std::unexpected(charged.error());
    return row;
  }

  // Reads up to one batch of the current walk-list entry into the queue.
  run::QueryResult<void> refill(GqlRunContext& ctx) {
    Current& c = *current_;
    const WalkEntry& entry = walk_[c.position];
    auto cursor = c.parked ? c.parked->resume(ctx.database)
                           : index::graph::AdjacencyCursor::open(ctx.database, c.source, entry.direction,
                                                                 spec_.context, entry.edge_type);
    c.parked.reset();
    if (!cursor) return run::query_failure(std::move(cursor.error()));
    for (uint64_t count = 0;;) {
      auto next = cursor->next();
      if (!next) return run::query_failure(std::move(next.error()));
      if (auto charged = ctx.accounting.charge(store::BudgetResource::GraphEdges, 1); !charged) return charged;
      if (!*next) {
        ++c.position;
        break;
      }
      auto decoded = cursor->decode_entry(**next);
      if (!decoded) return run::query_failure(std::move(decoded.error()));
      if (keeps(*decoded, entry)) {
        if (auto queued = enqueue(*decoded, ctx); !queued) return queued;
      }
      if (++count == c.batch) {
        auto parked = index::graph::AdjacencyWalk::pause(std::move(*cursor));
        if (!parked) return run::query_failure(std::move(parked.error()));
        c.parked = std::move(*parked);
        break;
      }
    }
    c.batch = std::min(2 * c.batch, kLargestBatch);
    return {};
  }

  // The tests that cost nothing beyond the entry: a self loop met again on
  // the incoming pass of an either-way pattern, the far node's labels, the
  // bound far node.
  bool keeps(const index::graph::AdjacencyEntry& e, const WalkEntry& entry) const {
    if (spec_.direction == EdgeDirection::Either && entry.direction == 1 && e.edge.source == e.edge.destination) {
      return false;
    }
    if (spec_.far_labels && std::find(spec_.far_labels->begin(), spec_.far_labels->end(), e.other_end.collection) ==
                                spec_.far_labels->end()) {
      return false;
    }
    return !current_->bound_far || *current_->bound_far == e.other_end;
  }

  run::QueryResult<void> enqueue(const index::graph::AdjacencyEntry& e, GqlRunContext& ctx) {
    EdgeRef edge{e.edge, e.edge_id, nullptr};
    if (spec_.edge_slot && e.value) {
      auto bag = index::graph::decode_edge_properties(*e.value);
      if (!bag) return run::query_failure(std::move(bag.error()));
      edge.bag = std::make_shared<const JsonValue>(std::move(*bag));
    }
    if (auto charged = ctx.accounting.charge(store::BudgetResource::QueueEntries, 1); !charged) return charged;
    ++held_.queue_entries;
    pending_.push_back({std::move(edge), e.other_end});
    return {};
  }

  OperatorBox input_;
  const ExpandSpec& spec_;
  std::vector<WalkEntry> walk_;
  uint64_t first_batch_;
  std::optional<Current> current_;
  std::deque<Candidate> pending_;
  HeldCharge held_;
};

}  // namespace

OperatorBox make_expand(OperatorBox input, const ExpandSpec& spec, std::vector<WalkEntry> walk, uint64_t first_batch) {
  return std::make_unique<ExpandOp>(std::move(input), spec, std::move(walk), first_batch);
}

}  // namespace dravino::engine::query::gql

// PathSearchWalk: the path search without a selector. Depth first over the
// automaton, one frame per reached position, bindings written in place into
// one working row and taken back through the undo log; every accepted path
// is one output row. A frame reads its node's edges in batches into a
// buffer and parks the adjacency walk in between, so at most one cursor is
// open at a time however deep the stack.
#include <unordered_set>

#include "core/engine/query/gql/operators.h"
#include "core/engine/query/gql/path_moves.h"
#include "core/engine/query/gql/path_rules.h"

namespace dravino::engine::query::gql {

namespace {

using store::BudgetResource;

// The path and the row's values feed one hasher in a fixed order, so equal keys hash alike.
struct PathRowKeyHash {
  size_t operator()(const PathRowKey& key) const {
    GqlHasher h;
    GqlValue::path(key.path).hash(h);
    for (const GqlValue& v : key.row) v.hash(h);
    return static_cast<size_t>(h.finish());
  }
};

// Whether the path mode lets `edge` to `far` extend `path`.
bool mode_allows(PathMode mode, const PathSegment& path, const PendingEdge& edge) {
  if (mode == PathMode::Walk) return true;
  // Follows the parents from the newest segment back to the start, so the cost of a crossing grows
  // with the length of the path. For A to B and back to A, ACYCLIC refuses the return because the
  // start's node counts too, while TRAIL allows it over a different edge.
  for (const PathSegment* s = &path; s != nullptr; s = s->parent()) {
    if (mode == PathMode::Acyclic && s->node.id == edge.far) return false;
    // The start segment has no edge to compare. An edge is the same only when both its key and its
    // id match.
    if (mode == PathMode::Trail && !s->is_start() && s->edge.key == edge.edge.key && s->edge.id == edge.edge.id) {
      return false;
    }
  }
  return true;
}

class PathWalkOp final : public GqlOperator {
 public:
  // With two variable repeats one path can be accepted once per way of splitting it, so only then
  // are the given rows remembered. walks_ gets an entry for each link, empty where no edge is
  // crossed, so that a link's index is also its index there.
  PathWalkOp(OperatorBox input, uint16_t start_slot, const PathAutomaton& automaton)
      : input_(std::move(input)), start_slot_(start_slot), automaton_(automaton),
        dedupe_(has_variable_repeats(automaton)) {
    for (const AutomatonLink& link : automaton.links) {
      walks_.push_back(link.crosses_edge() ? edge_walk_list(link.direction, link.edge_types) : std::vector<WalkEntry>{});
    }
  }

  RowResult next_row(GqlRunContext& ctx) override {
    // Entries and bytes held over from the last call are recharged before any work, so a failure
    // here leaves the search where it stood.
    if (auto charged = held_.recharge(ctx.accounting, ctx.page); !charged) return std::unexpected(charged.error());
    for (;;) {
      if (!search_) {
        auto row = input_->next_row(ctx);
        if (!row || !*row) return row;
        auto start = read_slot_node(**row, start_slot_, "a path pattern's start");
        if (!start) return std::unexpected(std::move(start.error()));
        if (!*start) continue;
        // The search must exist before the push, which works on it. If the start is rejected the
        // stack stays empty, and the next turn ends this search and reads another input row.
        search_.emplace();
        search_->row = std::move(**row);
        search_->start = make_path_start(NodeRef{**start});
        if (auto pushed = push_path_node(ctx, **start, 0, 0, nullptr); !pushed) return std::unexpected(pushed.error());
        continue;
      }
      // The stack is empty, so each frame has already given back its entries; what remains is the
      // bytes of the remembered rows. The set goes with the search, so equal rows from two input
      // rows are both given.
      if (search_->stack.empty()) {
        release_held(ctx.accounting, BudgetResource::SortBytes, held_.sort_bytes, search_->sort_bytes);
        search_.reset();
        continue;
      }
      auto row = work_on_top(ctx);
      if (!row || *row) return row;
    }
  }

 private:
  // A frame starts as Walking, or as Accepting at the last position. Walking takes the steps one
  // by one, EdgeMove works through a link's edges and returns to Walking, and a frame without
  // steps left is popped.
  struct Frame {
    enum class State : uint8_t { Walking, EdgeMove, Accepting };
    State state = State::Walking;
    size_t position = 0;
    store::EntityId node;
    uint32_t count = 0;
    PathRef path;
    // The log sizes before this frame's arrival; cutting back to them takes away its bindings.
    size_t undo_mark = 0;
    size_t group_mark = 0;
    uint64_t queue_entries = 0;  // itself and its buffered edges
    // An index into next_steps, which is computed anew each time; that works because position and
    // count do not change while the frame lives.
    size_t next_step = 0;
    size_t link = 0;  // EdgeMove
    LinkWalk walk;
    std::deque<PendingEdge> buffer;
  };

  // The constructor is declared: clang 16 reads a nested class's default
  // member initializers only once the enclosing class is complete, and until
  // then holds the class not default-constructible, which search_.emplace()
  // asks.
  struct Search {
    Search() {}
    BindingRow row;
    PathRef start;
    UndoLog undo;
    GroupLog groups;
    std::vector<Frame> stack;
    std::unordered_set<PathRowKey, PathRowKeyHash> given;
    uint64_t sort_bytes = 0;
  };

  // One step of the top frame: a row when it accepted a path, none when it
  // only moved.
  RowResult work_on_top(GqlRunContext& ctx) {
    // This reference dies when a push grows the stack, so each branch updates the frame first and
    // does not touch it after push_path_node.
    Frame& top = search_->stack.back();
    switch (top.state) {
      case Frame::State::Walking: {
        const AutomatonSteps steps = next_steps(automaton_, top.position, top.count);
        if (top.next_step >= steps.size) {
          pop_frame(ctx);
          return std::nullopt;
        }
        const AutomatonStep step = steps.steps[top.next_step++];
        if (step.kind == AutomatonStep::Kind::Jump) {
          const store::EntityId node = top.node;
          if (auto pushed = push_path_node(ctx, node, step.target, step.count, nullptr); !pushed) {
            return std::unexpected(pushed.error());
          }
          return std::nullopt;
        }
        top.state = Frame::State::EdgeMove;
        top.link = step.target;
        top.walk = LinkWalk{};
        return std::nullopt;
      }
      case Frame::State::EdgeMove: {
        if (!top.buffer.empty()) {
          // Moved out of the buffer because the push takes a pointer to it and may relocate the
          // frame that owns the buffer.
          const PendingEdge edge = std::move(top.buffer.front());
          top.buffer.pop_front();
          top.queue_entries -= 1;
          // The edge's entry goes back before the far node's frame charges its own.
          release_held(ctx.accounting, BudgetResource::QueueEntries, held_.queue_entries, 1);
          if (auto pushed = push_path_node(ctx, edge.far, top.link + 1, top.count, &edge); !pushed) {
            return std::unexpected(pushed.error());
          }
          return std::nullopt;
        }
        const auto& walk_list = walks_[top.link];
        // The buffer is empty and the walk list used up. next_step already points past the
        // crossing, so Walking goes on with what follows it.
        if (top.walk.entry >= walk_list.size()) {
          top.state = Frame::State::Walking;
          return std::nullopt;
        }
        auto kept = read_link_batch(ctx, automaton_.links[top.link], walk_list,
                                    automaton_.positions[top.link + 1].labels, top.node, top.walk, top.buffer);
        if (!kept) return std::unexpected(std::move(kept.error()));
        // read_link_batch has charged these entries already; here they are only recorded, for the
        // frame and for the operator. A batch that keeps none just leads to another read.
        top.queue_entries += *kept;
        held_.queue_entries += *kept;
        return std::nullopt;
      }
      case Frame::State::Accepting:
        // The state changes before the row goes out, so the next call finds a Walking frame, which
        // has no steps at the last position and is popped.
        top.state = Frame::State::Walking;
        top.next_step = 0;
        return accept(ctx, top.path);
    }
    return std::nullopt;
  }

  RowResult accept(GqlRunContext& ctx, const PathRef& path) {
    Search& s = *search_;
    // The search goes on in s.row, so the output is built from a copy of it.
    auto row = finish_output_row(ctx, s.row, automaton_, s.groups, path);
    if (!row) return std::unexpected(std::move(row.error()));
    if (dedupe_) {
      PathRowKey key{path, *row};
      // A repeated path and row is dropped before any charge, so it costs neither SortBytes nor an
      // output row.
      if (s.given.contains(key)) return std::nullopt;
      const uint64_t bytes = row_bytes(*row) + GqlValue::path(path).bytes();
      if (auto charged = ctx.accounting.charge(BudgetResource::SortBytes, bytes); !charged) {
        return std::unexpected(charged.error());
      }
      held_.sort_bytes += bytes;
      // Counted twice on purpose of release: held_ for the operator, the search's own sum for
      // giving the bytes back when it ends.
      s.sort_bytes += bytes;
      s.given.insert(std::move(key));
    }
    if (auto charged = charge_binding_row(ctx); !charged) return std::unexpected(charged.error());
    return std::move(*row);
  }

  // The descent: the path mode, the arrival, then the frame.
  run::QueryResult<void> push_path_node(GqlRunContext& ctx, store::EntityId node, size_t position, uint32_t count,
                                        const PendingEdge* edge) {
    // A rejected node is no error: the call succeeds with nothing pushed, and the caller goes on
    // with the frame on top.
    Search& s = *search_;
    const PathRef& below = s.stack.empty() ? s.start : s.stack.back().path;
    // Only a crossing is put to the path mode. A jump stays on its node, which ACYCLIC would
    // otherwise refuse as already visited.
    if (edge != nullptr && !mode_allows(automaton_.mode, *below, *edge)) return {};
    const size_t undo_mark = s.undo.size();
    const size_t group_mark = s.groups.size();
    auto accepted = arrive(ctx, s.row, s.undo, &s.groups, automaton_, position, node, edge);
    auto taken_back = [&] {
      undo_writes(s.row, s.undo, undo_mark);
      s.groups.resize(group_mark);
    };
    // Arrival may have written slots before it failed or said no, so both outcomes take the writes
    // back.
    if (!accepted || !*accepted) {
      taken_back();
      if (!accepted) return std::unexpected(std::move(accepted.error()));
      return {};
    }
    // PathStates counts frames ever pushed and is not given back here; the queue entry is held
    // until the frame is popped.
    for (const auto resource : {BudgetResource::PathStates, BudgetResource::QueueEntries}) {
      if (auto charged = ctx.accounting.charge(resource, 1); !charged) {
        taken_back();
        return charged;
      }
    }
    ++held_.queue_entries;
    Frame frame;
    frame.state = position + 1 == automaton_.positions.size() ? Frame::State::Accepting : Frame::State::Walking;
    frame.position = position;
    frame.node = node;
    frame.count = count;
    // Read before push_back, since `below` may refer into the stack. A jump shares the path of the
    // frame below; only a crossing adds a segment.
    frame.path = edge != nullptr ? make_path_step(below, edge->edge, edge->forward, NodeRef{node}) : below;
    frame.undo_mark = undo_mark;
    frame.group_mark = group_mark;
    frame.queue_entries = 1;
    s.stack.push_back(std::move(frame));
    return {};
  }

  void pop_frame(GqlRunContext& ctx) {
    Search& s = *search_;
    Frame& top = s.stack.back();
    release_held(ctx.accounting, BudgetResource::QueueEntries, held_.queue_entries, top.queue_entries);
    // The frames above are gone, so the logs' tails past these marks belong to this frame alone.
    undo_writes(s.row, s.undo, top.undo_mark);
    s.groups.resize(top.group_mark);
    s.stack.pop_back();
  }

  OperatorBox input_;
  uint16_t start_slot_;
  // Held by reference: the automaton must outlive the operator.
  const PathAutomaton& automaton_;
  bool dedupe_;
  std::vector<std::vector<WalkEntry>> walks_;
  std::optional<Search> search_;
  HeldCharge held_;
};

}  // namespace

OperatorBox make_path_walk(OperatorBox input, uint16_t start_slot, const PathAutomaton& automaton) {
  return std::make_unique<PathWalkOp>(std::move(input), start_slot, automaton);
}

}  // namespace dravino::engine::query::gql

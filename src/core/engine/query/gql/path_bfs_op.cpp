// PathSearchBfs: the path search of ANY, ANY SHORTEST and ANY CHEAPEST. It
// searches states (node, position, repeat count, the values later positions
// need) level by level by edges crossed, or cheapest first by total COST,
// each state keeping one predecessor arc; the first state to reach an end
// node gives that node's one row, its path rebuilt from the arcs.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>

#include "core/engine/query/gql/operators.h"
#include "core/engine/query/gql/path_moves.h"
#include "core/engine/query/gql/path_rules.h"

namespace dravino::engine::query::gql {

namespace {

using store::BudgetResource;
using Carried = std::shared_ptr<const std::vector<GqlValue>>;

// SIZE_MAX can't be an index into states, so as a parent it marks the start state, where walks
// back along the arcs stop.
constexpr size_t kNoState = SIZE_MAX;

// States name their parent by index, not by pointer, since push_back may move the vector's
// elements. Crossing an edge adds one to hops, while a jump keeps the parent's cost and hops.
struct PathState {
  size_t parent = kNoState;
  std::optional<PendingEdge> edge;  // none for the start and for jumps
  store::EntityId node;
  size_t position = 0;
  uint32_t count = 0;
  Carried carried;
  double cost = 0;
  uint32_t hops = 0;
  // Set when the state's own entry is taken from the frontier. From then on its key is settled,
  // and later arrivals at that key are dropped.
  bool visited = false;
  // Set when a better arrival takes over the key. The old frontier entry stays queued and is
  // skipped when it comes up.
  bool superseded = false;
};

// A state's identity under WALK: two states with equal keys have the same
// future, so only the better one is searched on.
struct StateKey {
  store::EntityId node;
  size_t position = 0;
  uint32_t count = 0;
  Carried carried;

  bool operator==(const StateKey& o) const {
    if (node != o.node || position != o.position || count != o.count || carried->size() != o.carried->size()) {
      return false;
    }
    // total_cmp gives a definite order, while equals answers with a Truth that need not be a plain
    // yes or no.
    return std::ranges::equal(*carried, *o.carried,
                              [](const GqlValue& a, const GqlValue& b) { return GqlValue::total_cmp(a, b) == 0; });
  }
};

struct StateKeyHash {
  size_t operator()(const StateKey& k) const {
    GqlHasher h;
    h.u32(k.node.collection.value);
    h.u64(k.node.sequence);
    h.u64(k.position);
    h.u32(k.count);
    // Values that total_cmp finds equal must also hash alike, or by_key would miss a state that is
    // already there.
    for (const GqlValue& v : *k.carried) v.hash(h);
    return static_cast<size_t>(h.finish());
  }
};

struct EntityHash {
  size_t operator()(const store::EntityId& e) const {
    GqlHasher h;
    h.u32(e.collection.value);
    h.u64(e.sequence);
    return static_cast<size_t>(h.finish());
  }
};

// A cheapest-first frontier entry; the heap gives the least first.
struct HeapEntry {
  double cost = 0;
  uint32_t hops = 0;
  uint8_t phase = 0;  // 0 visit, 1 expansion
  size_t state = 0;

  // Costs are positive and finite, so numeric order is their total order.
  bool operator>(const HeapEntry& o) const {
    // Ties on cost go to fewer hops, then to visits before expansions, then to the older state. If
    // both have cost 3 and hops 2, the visit of state 9 comes before the expansion of state 4, so
    // jumps, which add no cost, are followed before edges are crossed.
    if (cost != o.cost) return cost > o.cost;
    if (hops != o.hops) return hops > o.hops;
    if (phase != o.phase) return phase > o.phase;
    return state > o.state;
  }
};

std::string edge_key_text(const EdgeRef& e) { return fmt::format("{} #{}", edge_key_debug_text(e.key), e.id); }

std::unexpected<run::QueryError> invalid_cost(const GqlValue& value, const EdgeRef& edge, std::string_view what) {
  return std::unexpected(run::QueryError::database(Error::invalid_input_owned(
      fmt::format("InvalidPathCost {{ value: {}, edge: {} }}: an ANY CHEAPEST COST {}", value.debug_text(),
                  edge_key_text(edge), what))));
}

// Runs one search per input row and hands out one result row per call, with search_ keeping the
// progress between calls. The automaton is held by reference and must outlive the operator.
class PathBfsOp final : public GqlOperator {
 public:
  PathBfsOp(OperatorBox input, uint16_t start_slot, const PathAutomaton& automaton, std::optional<uint32_t> cost)
      : input_(std::move(input)), start_slot_(start_slot), automaton_(automaton), cost_(cost),
        carried_(carried_slots(automaton)) {
    // Gives links without an edge an empty list too, so that walks_ can be indexed by link number.
    for (const AutomatonLink& link : automaton.links) {
      walks_.push_back(link.crosses_edge() ? edge_walk_list(link.direction, link.edge_types) : std::vector<WalkEntry>{});
    }
  }

  RowResult next_row(GqlRunContext& ctx) override {
    if (auto charged = held_.recharge(ctx.accounting, ctx.page); !charged) return std::unexpected(charged.error());
    for (;;) {
      if (!search_) {
        auto started = start_search(ctx);
        if (!started) return std::unexpected(std::move(started.error()));
        if (!*started) return std::nullopt;
        continue;
      }
      const auto taken = take_entry(ctx);
      if (!taken) {
        end_search(ctx);
        continue;
      }
      const auto [index, expansion] = *taken;
      if (expansion) {
        if (auto expanded = expand_edges(ctx, index); !expanded) return std::unexpected(expanded.error());
        continue;
      }
      PathState& state = search_->states[index];
      // Expansions need no such test: they are queued by a visit, and a visited state is not
      // replaced.
      if (state.superseded) continue;
      state.visited = true;
      if (state.position + 1 < automaton_.positions.size()) {
        if (auto jumped = follow_jumps(ctx, index); !jumped) return std::unexpected(jumped.error());
        continue;
      }
      // Several states can end at one node, with other carried values or, outside WALK, by other
      // paths. The frontier order brings the best one first, so the later ones are dropped.
      if (!search_->reported.insert(state.node).second) continue;
      auto row = emit_path_row(ctx, index);
      // With the end node fixed by the input row no second node can match, so the rest of the
      // frontier is given up. The row is built before this, because ending the search destroys the
      // states.
      if (row && search_->target_bound) end_search(ctx);
      return row;
    }
  }

 private:
  // The constructor is declared: clang 16 reads a nested class's default
  // member initializers only once the enclosing class is complete, and until
  // then holds the class not default-constructible, which search_.emplace()
  // asks.
  struct Search {
    Search() {}
    // The input row plus what the start position bound. Output rows begin as a copy of it.
    BindingRow base;
    // Equal to base between moves: relax_state lays a parent's values over it, lets arrive write,
    // and rolls back through undo.
    BindingRow working;
    UndoLog undo;
    PathRef start;
    std::vector<PathState> states;
    std::unordered_map<StateKey, size_t, StateKeyHash> by_key;  // WALK only
    // current holds the visits at this depth, deferred the edge expansions of the same level, and
    // next the states one edge further on.
    std::deque<size_t> current, deferred, next;
    uint32_t depth = 0;
    std::vector<HeapEntry> heap;  // ANY CHEAPEST
    std::unordered_set<store::EntityId, EntityHash> reported;
    bool target_bound = false;
  };

  bool cheapest() const { return cost_.has_value(); }

  // Pulls input rows until one starts a search: true then, false at the end.
  run::QueryResult<bool> start_search(GqlRunContext& ctx) {
    for (;;) {
      auto row = input_->next_row(ctx);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return false;
      auto start = read_slot_node(**row, start_slot_, "a path pattern's start");
      if (!start) return std::unexpected(std::move(start.error()));
      // Without a start node there is nothing to search from, so the input row gives no output.
      if (!*start) continue;
      search_.emplace();
      Search& s = *search_;
      const size_t last = automaton_.positions.size() - 1;
      const auto& end_slot = automaton_.positions[last].slot;
      // Read before the row is moved from below. Outside a group, bind_slot compares a filled slot
      // instead of overwriting it, so just one end node can match; inside a group the old value
      // doesn't restrict the match.
      s.target_bound = end_slot && repeat_of_position(automaton_, last) == nullptr && !(**row)[*end_slot].is_null();
      s.working = **row;
      s.base = std::move(**row);
      s.start = make_path_start(NodeRef{**start});
      // If arrive rejects the start, no state is recorded. The frontier is then empty, and
      // next_row ends this search and pulls the next input row.
      if (auto relaxed = relax_state(ctx, kNoState, 0, 0, **start, nullptr); !relaxed) {
        return std::unexpected(relaxed.error());
      }
      return true;
    }
  }

  // The next frontier entry (state, expansion phase), none when the
  // frontier is exhausted; its QueueEntries is given back.
  std::optional<std::pair<size_t, bool>> take_entry(GqlRunContext& ctx) {
    Search& s = *search_;
    std::optional<std::pair<size_t, bool>> taken;
    if (cheapest()) {
      if (s.heap.empty()) return std::nullopt;
      std::ranges::pop_heap(s.heap, std::greater<>{});
      taken.emplace(s.heap.back().state, s.heap.back().phase == 1);
      s.heap.pop_back();
    } else {
      // Drains current, then deferred, then moves to next. Jumps add to current while it drains,
      // and expansions add to next, so states with 2 hops are all visited before one with 3.
      while (s.current.empty()) {
        if (!s.deferred.empty()) {
          taken.emplace(s.deferred.front(), true);
          s.deferred.pop_front();
          break;
        }
        if (s.next.empty()) return std::nullopt;
        std::swap(s.current, s.next);
        ++s.depth;
      }
      if (!taken) {
        taken.emplace(s.current.front(), false);
        s.current.pop_front();
      }
    }
    release_held(ctx.accounting, BudgetResource::QueueEntries, held_.queue_entries, 1);
    return taken;
  }

  run::QueryResult<void> queue(GqlRunContext& ctx, size_t index, bool expansion) {
    // Charged before the entry is stored, and counted in held_ so that take_entry or end_search
    // can give it back.
    if (auto charged = ctx.accounting.charge(BudgetResource::QueueEntries, 1); !charged) return charged;
    ++held_.queue_entries;
    Search& s = *search_;
    const PathState& state = s.states[index];
    // The heap sorts entries by itself. Without costs, the start and states reached by a jump have
    // hops equal to depth and join this level, while an edge crossed at depth 2 gives a state with
    // 3 hops, which waits in next.
    if (cheapest()) {
      s.heap.push_back({state.cost, state.hops, static_cast<uint8_t>(expansion ? 1 : 0), index});
      std::ranges::push_heap(s.heap, std::greater<>{});
    } else if (expansion) {
      s.deferred.push_back(index);
    } else {
      (state.hops == s.depth ? s.current : s.next).push_back(index);
    }
    return {};
  }

  // The visit of a state short of the last position: its jumps at once,
  // its edge step queued for after the level's visits.
  run::QueryResult<void> follow_jumps(GqlRunContext& ctx, size_t index) {
    const PathState& state = search_->states[index];
    // Copied out, with the steps also worked out before the loop, because relax_state may grow
    // states and leave the reference dangling.
    const store::EntityId node = state.node;
    const AutomatonSteps steps = next_steps(automaton_, state.position, state.count);
    bool crosses = false;
    for (const AutomatonStep& step : steps) {
      if (step.kind == AutomatonStep::Kind::Cross) {
        crosses = true;
        continue;
      }
      if (auto relaxed = relax_state(ctx, index, step.target, step.count, node, nullptr); !relaxed) return relaxed;
    }
    // One expansion entry is enough for several Cross steps, since expand_edges asks next_steps
    // again and skips the jumps.
    return crosses ? queue(ctx, index, true) : run::QueryResult<void>{};
  }

  // Crosses the edges of a visited state batch by batch, so a node with many edges doesn't have
  // them all in memory at once. node and count are copied because relax_state may move the states.
  run::QueryResult<void> expand_edges(GqlRunContext& ctx, size_t index) {
    const PathState& state = search_->states[index];
    const store::EntityId node = state.node;
    const uint32_t count = state.count;
    for (const AutomatonStep& step : next_steps(automaton_, state.position, count)) {
      if (step.kind != AutomatonStep::Kind::Cross) continue;
      const size_t link = step.target;
      LinkWalk walk;
      std::deque<PendingEdge> batch;
      // A batch can come back empty before the walk is over, when its edges miss the labels, so
      // the loop tests walk.entry and not the batch.
      while (walk.entry < walks_[link].size()) {
        auto kept = read_link_batch(ctx, automaton_.links[link], walks_[link], automaton_.positions[link + 1].labels,
                                    node, walk, batch);
        if (!kept) return std::unexpected(std::move(kept.error()));
        while (!batch.empty()) {
          const PendingEdge edge = std::move(batch.front());
          batch.pop_front();
          // read_link_batch charged this entry without counting it in held_, so it is given back
          // directly and not through release_held.
          ctx.accounting.give_back(BudgetResource::QueueEntries, 1);
          if (auto relaxed = relax_state(ctx, index, link + 1, count, edge.far, &edge); !relaxed) return relaxed;
        }
      }
    }
    return {};
  }

  // Follows the arcs back to the start, so the work grows with the path's length. ACYCLIC also
  // refuses a self loop, as the parent's own node is compared. TRAIL needs both key and id to
  // match before two edges count as the same. Jumps skip this test, since they stay on their node.
  bool mode_allows(size_t parent, store::EntityId node, const PendingEdge& edge) const {
    if (automaton_.mode == PathMode::Walk) return true;
    for (size_t i = parent; i != kNoState; i = search_->states[i].parent) {
      const PathState& s = search_->states[i];
      if (automaton_.mode == PathMode::Acyclic && s.node == node) return false;
      if (automaton_.mode == PathMode::Trail && s.edge && s.edge->edge.key == edge.edge.key &&
          s.edge->edge.id == edge.edge.id) {
        return false;
      }
    }
    return true;
  }

  // The COST of the edge just crossed, on the working row that binds it.
  run::QueryResult<double> edge_cost(GqlRunContext& ctx, const EdgeRef& edge, double before) {
    auto env = ctx.env();
    auto value = ctx.evaluator.evaluate_value(*cost_, search_->working, env);
    if (!value) return std::unexpected(std::move(value.error()));
    double cost;
    if (value->kind() == GqlValue::Kind::Int) {
      cost = static_cast<double>(value->as_int());
    } else if (value->kind() == GqlValue::Kind::Float) {
      cost = value->as_float();
    } else {
      return invalid_cost(*value, edge, "is not a positive, finite number");
    }
    // Written as a negated comparison so that NaN fails too. A negative cost would let a key that
    // is already visited be reached more cheaply later, which the search rules out.
    if (!(cost > 0) || !std::isfinite(cost)) return invalid_cost(*value, edge, "is not a positive, finite number");
    // Two finite costs can still overflow: 1e308 + 1e308 is infinite and is refused.
    const double total = before + cost;
    if (!std::isfinite(total)) return invalid_cost(GqlValue::floating(cost), edge, "makes the path's total cost overflow");
    return total;
  }

  // One move: the path mode, the arrival on the working row, and the state
  // it reaches, recorded unless a state at least as good holds its key.
  run::QueryResult<void> relax_state(GqlRunContext& ctx, size_t parent, size_t position, uint32_t count,
                                     store::EntityId node, const PendingEdge* edge) {
    Search& s = *search_;
    if (parent != kNoState && edge != nullptr && !mode_allows(parent, node, *edge)) return {};
    // Lays the parent's carried values over the base row, so arrive sees what this path bound
    // without a full row being stored per state. The old values go to the undo log.
    if (parent != kNoState) {
      const PathState& p = s.states[parent];
      const auto& slots = carried_[p.position];
      for (size_t j = 0; j < slots.size(); ++j) {
        s.undo.emplace_back(slots[j], std::move(s.working[slots[j]]));
        s.working[slots[j]] = (*p.carried)[j];
      }
    }
    auto accepted = arrive(ctx, s.working, s.undo, nullptr, automaton_, position, node, edge);
    // arrive may have written some slots before it failed, so a rejection is rolled back just like
    // an error.
    if (!accepted || !*accepted) {
      undo_writes(s.working, s.undo, 0);
      if (!accepted) return std::unexpected(std::move(accepted.error()));
      return {};
    }
    double cost = parent != kNoState ? s.states[parent].cost : 0;
    uint32_t hops = parent != kNoState ? s.states[parent].hops : 0;
    if (edge != nullptr) {
      ++hops;
      // Must run before the rollback below, because COST reads the edge from the working row.
      if (cheapest()) {
        auto total = edge_cost(ctx, edge->edge, cost);
        if (!total) {
          undo_writes(s.working, s.undo, 0);
          return std::unexpected(std::move(total.error()));
        }
        cost = *total;
      }
    }
    // Copies what later positions need while the working row still holds it.
    auto values = std::make_shared<std::vector<GqlValue>>();
    for (const uint16_t slot : carried_[position]) values->push_back(s.working[slot]);
    // The start's bindings are kept: they become the base that later moves roll back to, and
    // clearing the log stops them from being undone.
    if (parent != kNoState) {
      undo_writes(s.working, s.undo, 0);
    } else {
      s.base = s.working;
      s.undo.clear();
    }

    const size_t index = s.states.size();
    std::optional<StateKey> key;
    size_t* holder = nullptr;
    // Under TRAIL and ACYCLIC the moves still open depend on the whole path, so no keys are kept
    // and states with equal fields are searched separately.
    if (automaton_.mode == PathMode::Walk) {
      key.emplace(StateKey{node, position, count, values});
      if (auto it = s.by_key.find(*key); it != s.by_key.end()) {
        const PathState& old = s.states[it->second];
        // An unvisited state with cost 5 and 1 hop gives way to cost 3 with 2 hops; at equal cost,
        // fewer hops win, and a full tie keeps the old state. Without costs the hops come in
        // rising order, so the old state stays.
        if (old.visited || old.cost < cost || (old.cost == cost && old.hops <= hops)) return {};
        holder = &it->second;
      }
    }
    for (const auto resource : {BudgetResource::PathStates, BudgetResource::PredecessorArcs}) {
      if (auto charged = ctx.accounting.charge(resource, 1); !charged) return charged;
    }
    ++held_.predecessor_arcs;
    // The old state stays in the vector, as indexes and arc counts rely on its place, and the key
    // now points to the new one.
    if (holder != nullptr) {
      s.states[*holder].superseded = true;
      *holder = index;
    } else if (key) {
      s.by_key.emplace(std::move(*key), index);
    }
    s.states.push_back({parent, edge ? std::optional<PendingEdge>(*edge) : std::nullopt, node, position, count,
                        std::move(values), cost, hops});
    return queue(ctx, index, false);
  }

  // Follows the arcs from the end state back to the start, then replays them forwards to build the
  // path and the group lists in walking order. The search itself passes arrive no group log, so
  // the lists are first collected here.
  RowResult emit_path_row(GqlRunContext& ctx, size_t index) {
    const Search& s = *search_;
    std::vector<size_t> chain;
    for (size_t i = index; i != kNoState; i = s.states[i].parent) chain.push_back(i);
    std::ranges::reverse(chain);
    BindingRow row = s.base;
    const PathState& end = s.states[index];
    const auto& slots = carried_[end.position];
    // carried_ gives the slot numbers and the state the values, in the same order, so j pairs them
    // up.
    for (size_t j = 0; j < slots.size(); ++j) row[slots[j]] = (*end.carried)[j];
    PathRef path = s.start;
    GroupLog groups;
    for (size_t j = 1; j < chain.size(); ++j) {
      const PathState& state = s.states[chain[j]];
      if (state.edge) {
        // Link i leaves position i, so the predecessor's position is the number of the link that
        // was crossed.
        const size_t link = s.states[chain[j - 1]].position;
        const auto& link_slot = automaton_.links[link].slot;
        if (link_slot && repeat_of_link(automaton_, link)) groups.emplace_back(*link_slot, GqlValue::edge(state.edge->edge));
        path = make_path_step(path, state.edge->edge, state.edge->forward, NodeRef{state.node});
      }
      const auto& node_slot = automaton_.positions[state.position].slot;
      // Applies to jumps as well as edges: a jump to a position inside a group adds its node to
      // that position's list.
      if (node_slot && repeat_of_position(automaton_, state.position)) {
        groups.emplace_back(*node_slot, GqlValue::node(state.node));
      }
    }
    auto out = finish_output_row(ctx, std::move(row), automaton_, groups, path);
    if (!out) return std::unexpected(std::move(out.error()));
    if (auto charged = charge_binding_row(ctx); !charged) return std::unexpected(charged.error());
    return std::move(*out);
  }

  // Gives back what the search still holds: one queue entry per waiting item, and one arc per
  // recorded state, superseded ones included.
  void end_search(GqlRunContext& ctx) {
    const Search& s = *search_;
    const uint64_t waiting = s.current.size() + s.deferred.size() + s.next.size() + s.heap.size();
    release_held(ctx.accounting, BudgetResource::QueueEntries, held_.queue_entries, waiting);
    release_held(ctx.accounting, BudgetResource::PredecessorArcs, held_.predecessor_arcs, s.states.size());
    search_.reset();
  }

  OperatorBox input_;
  uint16_t start_slot_;
  const PathAutomaton& automaton_;
  std::optional<uint32_t> cost_;  // ANY CHEAPEST
  std::vector<std::vector<uint16_t>> carried_;
  std::vector<std::vector<WalkEntry>> walks_;
  std::optional<Search> search_;
  HeldCharge held_;
};

}  // namespace

Result<OperatorBox> make_path_bfs(OperatorBox input, uint16_t start_slot, const PathAutomaton& automaton,
                                  std::optional<uint32_t> cost) {
  if (cost) {
    const auto edges = std::ranges::count_if(automaton.links, [](const AutomatonLink& l) { return l.crosses_edge(); });
    const auto bound = std::ranges::find_if(automaton.links, [](const AutomatonLink& l) { return l.crosses_edge(); });
    // With no edge link, bound is the end iterator; the count is tested first, so it is not
    // dereferenced. The slot is needed because COST reads the edge from the row, and
    // read_link_batch decodes properties just for links that have one.
    if (edges != 1 || !bound->slot) {
      return std::unexpected(Error::invalid_input(
          "ANY CHEAPEST takes one COST: its pattern must cross exactly one edge step, and bind that edge"));
    }
  }
  return std::make_unique<PathBfsOp>(std::move(input), start_slot, automaton, cost);
}

}  // namespace dravino::engine::query::gql

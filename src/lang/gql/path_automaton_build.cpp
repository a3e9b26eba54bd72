/*
 * Compiles a checked path pattern into the automaton of a path search. Steps number the pattern in
 * path order: node i is step 2i and the link after it step 2i + 1, so three nodes make steps 0 to
 * 4. Inline predicates first move to the step where all they read is bound; then one pass over the
 * nodes registers each step's conjunction with the planner and fills positions and links.
 * Predicates of step 0 and those waiting for a later pattern leave the automaton separately.
 * path_search_item finally moves the result into a plan item.
 */
#include "lang/gql/path_automaton_build.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/kernel/fault.h"
#include "lang/gql/expr_walks.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;

runtime::EdgeDirection runtime_direction(EdgeDirection d) {
  switch (d) {
    case EdgeDirection::Right: return runtime::EdgeDirection::Outgoing;
    case EdgeDirection::Left: return runtime::EdgeDirection::Incoming;
    case EdgeDirection::Either: break;
  }
  return runtime::EdgeDirection::Either;
}

std::string slot_text(const StageSchema& schema, uint16_t slot) {
  const auto& name = schema.slots[slot].name;
  return name ? fmt::format("`{}`", *name) : std::string("an anonymous element");
}

// A predicate gathered from its element, and that element's step.
struct Gathered {
  // The step of the element the predicate was written on, and the earliest at which it is tested.
  size_t step = 0;
  PlacedPredicate predicate;
};

// Where each slot this pattern binds first is bound: the step of its first
// position, in path order; slots in scope before the pattern are not here.
class FirstBindings {
 public:
  // Each node is noted before the link that follows it, and a slot already noted is skipped. In
  // (a)-[e]->(b)-[f]->(a) the steps are a 0, e 1, b 2 and f 3; the second a, at step 4, adds
  // nothing.
  FirstBindings(const std::vector<uint16_t>& in_scope, const CheckedPathPattern& pattern) : in_scope_(in_scope) {
    for (size_t i = 0; i < pattern.nodes.size(); ++i) {
      note(pattern.nodes[i].slot, 2 * i);
      if (i < pattern.links.size() && pattern.links[i].crosses_edge() && pattern.links[i].slot) {
        note(*pattern.links[i].slot, 2 * i + 1);
      }
    }
  }

  bool in_scope(uint16_t slot) const { return std::find(in_scope_.begin(), in_scope_.end(), slot) != in_scope_.end(); }
  std::optional<size_t> step_of(uint16_t slot) const {
    for (const auto& [s, step] : first_) {
      if (s == slot) return step;
    }
    return std::nullopt;
  }
  // The slot first bound at `step`.
  uint16_t slot_at(size_t step) const {
    // The step must be one that first binds a slot. place_predicates keeps to this, because a
    // target that has left the predicate's own step came from step_of.
    for (const auto& [s, at] : first_) {
      if (at == step) return s;
    }
    kernel::fault("a predicate's target step is the first binding of a slot it reads");
  }

 private:
  void note(uint16_t slot, size_t step) {
    if (!in_scope(slot) && !step_of(slot)) first_.emplace_back(slot, step);
  }

  // Held by reference, so the vector given to the constructor must outlive this object.
  const std::vector<uint16_t>& in_scope_;
  std::vector<std::pair<uint16_t, size_t>> first_;
};

// The element type a group slot collects.
GqlType group_element(const StageSchema& schema, uint16_t slot) {
  const GqlType& type = schema.slots[slot].type;
  return type.tag() == Tag::List ? type.element() : type;
}

// Without conjuncts no expression is added and the result is empty, which callers read as no
// predicate at this step.
std::optional<uint32_t> register_conjunction(GqlPlanner& planner, std::vector<BoundExpr> conjuncts) {
  std::optional<BoundExpr> joined = conjoin_conditions(std::nullopt, std::move(conjuncts));
  if (!joined) return std::nullopt;
  return GqlPlan::add_expression(planner, std::move(*joined));
}

bool node_in_repeat(const std::vector<runtime::RepeatSpan>& repeats, size_t i) {
  return std::any_of(repeats.begin(), repeats.end(),
                     [i](const runtime::RepeatSpan& r) { return r.first <= i && i <= r.last; });
}

// Link i joins nodes i and i + 1, so the span's last node has no link inside it: a span from 1 to
// 3 covers nodes 1, 2 and 3 but only links 1 and 2.
bool link_in_repeat(const std::vector<runtime::RepeatSpan>& repeats, size_t i) {
  return std::any_of(repeats.begin(), repeats.end(),
                     [i](const runtime::RepeatSpan& r) { return r.first <= i && i < r.last; });
}

// Puts each predicate on the list of the step where all it reads is bound.
LangResult<std::vector<std::vector<BoundExpr>>> place_predicates(CheckedPathPattern& pattern,
                                                                 const FirstBindings& first, const StageSchema& schema,
                                                                 std::vector<PlacedPredicate>& deferred) {
  std::vector<Gathered> gathered;
  for (size_t i = 0; i < pattern.nodes.size(); ++i) {
    for (PlacedPredicate& p : std::exchange(pattern.nodes[i].predicates, {})) gathered.push_back({2 * i, std::move(p)});
  }
  for (size_t i = 0; i < pattern.links.size(); ++i) {
    if (!pattern.links[i].predicates) continue;
    for (PlacedPredicate& p : std::exchange(*pattern.links[i].predicates, {})) {
      gathered.push_back({2 * i + 1, std::move(p)});
    }
  }
  std::vector<std::vector<BoundExpr>> steps(2 * pattern.nodes.size() - 1);
  for (Gathered& g : gathered) {
    // The target only ever moves later. A predicate on node 0 that reads a slot first bound at
    // node 1 goes from step 0 to step 2, while slots in scope before the pattern move nothing.
    size_t target = g.step;
    std::optional<uint16_t> unknown;
    for (uint16_t slot : g.predicate.reads) {
      if (first.in_scope(slot)) continue;
      if (auto step = first.step_of(slot)) {
        target = std::max(target, *step);
      } else {
        unknown = slot;
      }
    }
    const runtime::RepeatSpan* own = repeat_at_step(pattern.repeats, g.step);
    if (unknown) {
      // Waiting is possible only when all paths are kept and the predicate stands outside a
      // quantifier. A selective search chooses its paths as it runs, so a later filter could drop
      // the chosen path without another taking its place.
      if (pattern.selector != runtime::PathSelector::All || own) {
        return std::unexpected(LangError::unsupported(fmt::format(
            "an inline predicate of this path pattern names {}, which a later pattern binds: a {} applies its "
            "inline predicates during the search, before that variable exists; write the condition in the "
            "MATCH's WHERE",
            slot_text(schema, *unknown),
            pattern.selector != runtime::PathSelector::All ? "selective pattern" : "quantifier")));
      }
      deferred.push_back(std::move(g.predicate));
      continue;
    }
    // Both steps must lie in the same quantifier, or both outside any, since a predicate is tested
    // once per iteration of the quantifier that holds it.
    if (repeat_at_step(pattern.repeats, target) != own) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "an inline predicate written inside a quantifier names {}, which is bound after that quantifier: a "
          "condition inside a quantifier is tested at every iteration, so it can name only what is bound by then",
          slot_text(schema, first.slot_at(target)))));
    }
    steps[target].push_back(std::move(g.predicate.expr));
  }
  return steps;
}

}  // namespace

LangResult<PathAutomaton> build_path_automaton(CheckedPathPattern pattern, GqlPlanner& planner, bool bind_end) {
  kernel::check(!pattern.nodes.empty() && pattern.links.size() + 1 == pattern.nodes.size(),
                "a checked path pattern has one link fewer than node positions");
  const FirstBindings first(planner.bound_slots, pattern);
  PathAutomaton out;
  auto steps = LANG_TRY(place_predicates(pattern, first, planner.schema, out.deferred));
  // The seed takes over the predicates of step 0, which is why the first position below gets no
  // predicate, slot or labels.
  out.seed_predicates = std::move(steps[0]);
  out.start_slot = pattern.nodes[0].slot;

  const size_t n = pattern.nodes.size();
  runtime::PathAutomaton& a = out.steps;
  for (size_t i = 0; i < n; ++i) {
    PatternNode& node = pattern.nodes[i];
    runtime::AutomatonPosition position;
    if (i > 0) {
      position.predicate = register_conjunction(planner, std::move(steps[2 * i]));
      // A node's slot is written only if something needs it: a predicate, a name in the query, or
      // a caller that wants the end node. Other anonymous nodes are passed without binding.
      const bool bound = position.predicate || (i == n - 1 && bind_end) || planner.schema.slots[node.slot].name;
      if (bound) {
        position.slot = node.slot;
        if (node_in_repeat(pattern.repeats, i)) a.group_slots.push_back({node.slot, group_element(planner.schema, node.slot)});
      }
      if (node.label_text) position.labels = std::move(node.labels);
    }
    a.positions.push_back(std::move(position));
    if (i + 1 == n) break;

    PatternLink& link = pattern.links[i];
    runtime::AutomatonLink step;
    step.direction = runtime_direction(link.direction);
    if (!link.crosses_edge()) {
      step.kind = runtime::AutomatonLink::Kind::NoEdge;
      a.links.push_back(std::move(step));
      // Empty entries keep both lists aligned with the links by index.
      out.link_edge_types.emplace_back();
      out.link_type_texts.emplace_back();
      continue;
    }
    const std::optional<uint32_t> predicate = register_conjunction(planner, std::move(steps[2 * i + 1]));
    const bool inside = link_in_repeat(pattern.repeats, i);
    const bool carries_cost = pattern.cost && pattern.cost_link == i;
    // An anonymous edge gets a slot when its predicate or the path's cost has to read it; inside a
    // quantifier that slot is a list of edges.
    if (!link.slot && (predicate || carries_cost)) {
      GqlType type = GqlType::edge({});
      if (inside) type = GqlType::list_of(std::move(type));
      link.slot = LANG_TRY(planner.schema.bind(SlotEntry{std::move(type), std::nullopt, link.site, false}));
    }
    if (link.slot && inside) a.group_slots.push_back({*link.slot, group_element(planner.schema, *link.slot)});
    step.slot = link.slot;
    if (predicate) {
      step.kind = runtime::AutomatonLink::Kind::EdgeWithPredicate;
      step.predicate = *predicate;
    }
    a.links.push_back(std::move(step));
    out.link_edge_types.push_back(std::move(link.edge_types));
    out.link_type_texts.push_back(std::move(link.type_text));
  }

  out.selector = pattern.selector;
  if (pattern.selector == runtime::PathSelector::AnyCheapest) {
    kernel::check(pattern.cost.has_value(), "an ANY CHEAPEST pattern carries its COST");
    out.cost = GqlPlan::add_expression(planner, std::move(*pattern.cost));
  }
  // Moved only after the loop, which reads the repeats for every node and link.
  a.repeats = std::move(pattern.repeats);
  a.path_slot = pattern.path_slot;
  a.mode = pattern.mode;
  return out;
}

// `seed_predicates` and `deferred` do not reach the item, so a caller must take them out before
// handing the automaton over.
PathSearchItem path_search_item(PathAutomaton automaton) {
  PathSearchItem item;
  item.automaton = std::move(automaton.steps);
  item.link_edge_types = std::move(automaton.link_edge_types);
  item.link_type_texts = std::move(automaton.link_type_texts);
  item.selector = automaton.selector;
  item.cost = automaton.cost;
  item.start_slot = automaton.start_slot;
  return item;
}

}  // namespace dravino::lang::gql

/*
 * Decides whether a path search can be answered by a breadth-first search over nodes, which gives
 * one row per end, instead of by enumerating paths, and rewrites the plan to match.
 * decide_plan_reach flattens the items, and decide_reach tests a search against seven numbered
 * rules on its shape, the slots bound before it, the reads and row consumers after it, and its hop
 * range. The first rule that fails is noted on the search with its reason; if all pass, a
 * ReachItem replaces it. Decisions match searches by position alone, so deciding and applying must
 * visit items in the same order.
 */
#include "lang/gql/reach_decision.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "lang/gql/slot_reads.h"
#include "lang/gql/sql_text.h"

namespace dravino::lang::gql {

namespace {

using Link = runtime::AutomatonLink;
using Tag = GqlType::Tag;

ReachDecision enumerate(uint8_t rule, std::string reason) {
  return ReachDecision{ReachDecision::Enumerate{rule, std::move(reason)}};
}

// A slot that is unnamed or beyond the schema is shown by number, such as #7, so a reason can be
// written even with an empty schema.
std::string slot_name(std::span<const SlotEntry> slots, uint16_t slot) {
  if (slot < slots.size() && slots[slot].name) return *slots[slot].name;
  return fmt::format("#{}", slot);
}

// A rebuilt row has its columns in slots 0 to width - 1, so the earlier bindings no longer count:
// width 3 leaves 0, 1 and 2.
void reset_to_width(std::vector<uint16_t>& bound, size_t width) {
  bound.clear();
  for (size_t slot = 0; slot < width; ++slot) bound.push_back(static_cast<uint16_t>(slot));
}

// Replays the items ahead of `position` to learn which slots hold a value there. Because the list
// is flattened, slots bound inside an apply body count as well. A slot may appear twice, which
// does no harm to a membership test.
std::vector<uint16_t> slots_bound_before(std::span<const PlanItem* const> flat, size_t position) {
  std::vector<uint16_t> bound;
  for (size_t i = 0; i < position; ++i) {
    const PlanItem& item = *flat[i];
    if (const auto* s = item.as<SeedItem>()) bound.push_back(s->slot);
    if (const auto* e = item.as<ExpandItem>()) {
      if (e->edge_slot) bound.push_back(*e->edge_slot);
      // With `into`, the far node was bound earlier and this step adds no binding for it.
      if (!e->into) bound.push_back(e->far_slot);
    }
    if (const auto* p = item.as<PathSearchItem>()) {
      for (uint16_t slot : pattern_slots(p->automaton)) bound.push_back(slot);
    }
    if (const auto* r = item.as<ReachItem>(); r && r->end_slot) bound.push_back(*r->end_slot);
    if (const auto* l = item.as<LetItem>()) {
      for (const auto& [slot, index] : l->bindings) bound.push_back(slot);
    }
    if (const auto* u = item.as<UnnestItem>()) bound.push_back(u->slot);
    if (const auto* c = item.as<CallApplyItem>()) bound.insert(bound.end(), c->output_slots.begin(), c->output_slots.end());
    if (const auto* p = item.as<ProjectItem>()) reset_to_width(bound, p->width);
    if (const auto* u = item.as<UnionItem>()) reset_to_width(bound, u->width);
    // The aggregate's row is its keys followed by its results: two keys and one aggregate leave
    // slots 0, 1 and 2.
    if (const auto* a = item.as<AggregateItem>()) reset_to_width(bound, a->keys.size() + a->aggregates.size());
  }
  return bound;
}

// Returns the first watched slot that a later item reads, or none. Used for rule 3, where the
// watched slots are those a node search would leave unbound.
std::optional<uint16_t> first_read_after(std::span<const PlanItem* const> flat, size_t position,
                                         std::span<const uint16_t> watched, std::span<const BoundExpr> expressions,
                                         std::span<const NodeSource> node_sources) {
  for (size_t i = position + 1; i < flat.size(); ++i) {
    for (uint16_t slot : collect_slot_reads(*flat[i], expressions, node_sources)) {
      if (std::find(watched.begin(), watched.end(), slot) != watched.end()) return slot;
    }
    // The check comes after the reads because the item that rebuilds the row still reads the old
    // one. Beyond it the same slot numbers mean other columns, so going on would report false
    // reads.
    if (flat[i]->as<ProjectItem>() || flat[i]->as<UnionItem>() || flat[i]->as<AggregateItem>()) break;
  }
  return std::nullopt;
}

// Rule 4: the note that says why one row per end is enough, or the reason
// it is not.
std::variant<std::string, ReachDecision> check_reach_consumers(std::span<const PlanItem* const> flat, size_t position,
                                                               runtime::PathSelector selector) {
  using Function = runtime::AggregateSpec::Function;
  std::optional<std::string> note;
  switch (selector) {
    // ALL promises nothing about duplicates, so the note stays empty until a later item supplies
    // the reason.
    case runtime::PathSelector::All: break;
    case runtime::PathSelector::Any: note = "ANY"; break;
    case runtime::PathSelector::AnyShortest: note = "ANY SHORTEST"; break;
    case runtime::PathSelector::AnyCheapest:
      return enumerate(4, "ANY CHEAPEST evaluates COST on every edge it relaxes, and a bad cost is an error the node "
                          "BFS would not raise");
  }
  // The scan runs to the end of the list even once a note is set, since a later union, page or
  // ARRAY_AGG refuses the node search whatever made duplicates harmless.
  for (size_t i = position + 1; i < flat.size(); ++i) {
    const PlanItem& item = *flat[i];
    if (item.as<UnionItem>()) {
      return enumerate(4, "a UNION after it reads its rows in branches, which may count them or keep their order");
    }
    if (item.as<PageItem>()) {
      return enumerate(4, "a LIMIT or OFFSET keeps rows in the order they arrive, and the node BFS delivers them in "
                          "another");
    }
    if (item.as<DistinctItem>() && !note) note = "a Distinct";
    if (const auto* a = item.as<AggregateItem>()) {
      const auto& specs = a->aggregates;
      if (std::any_of(specs.begin(), specs.end(), [](const auto& s) { return s.function == Function::ArrayAgg; })) {
        return enumerate(4, "ARRAY_AGG keeps rows in the order they arrive, and the node BFS delivers them in another");
      }
      // Duplicates are already gone by this point, so any remaining aggregate sees the same rows
      // either way. Order matters: a Distinct followed by a plain COUNT passes, while a plain
      // COUNT followed by a Distinct is refused at the COUNT.
      if (note) continue;
      // These folds give the same result however often a row repeats: MIN over 4, 4, 9 equals MIN
      // over 4, 9. An aggregate with keys and no functions passes too, since all_of holds on an
      // empty list and grouping alone removes duplicates.
      const bool identity = std::all_of(specs.begin(), specs.end(), [](const auto& s) {
        return s.function == Function::Min || s.function == Function::Max ||
               (s.function == Function::Count && s.distinct);
      });
      if (!identity) {
        return enumerate(4, "an aggregate that counts or sums rows sees one row per path, and the node BFS gives one "
                            "per end");
      }
      note = "an aggregate of identity folds";
    }
  }
  if (!note) {
    return enumerate(4, "every path is a row and nothing after it removes duplicates: the node BFS gives one row per "
                        "end");
  }
  return *note;
}

// True only when the start's type proves that it cannot match the end. With start labels {3}, end
// labels {5, 7} give true and {3, 5} give false.
bool end_labels_exclude_start(const std::optional<std::vector<CollectionId>>& end_labels,
                              std::span<const SlotEntry> slots, uint16_t start) {
  if (!end_labels || start >= slots.size()) return false;
  const GqlType& type = slots[start].type;
  // Without known labels nothing is proved. The empty case must leave here, because none_of over
  // no labels would return true.
  if (type.tag() != Tag::Node || type.labels().empty()) return false;
  return std::none_of(type.labels().begin(), type.labels().end(), [&](CollectionId label) {
    return std::find(end_labels->begin(), end_labels->end(), label) != end_labels->end();
  });
}

// Accepts a single shape: four positions, three links of which only the middle one crosses an
// edge, and one repeat from position 1 to 2. Position 0 must carry no label, predicate or slot,
// since a ReachItem has only start_slot to describe the start and such a test would be lost.
bool one_quantified_edge(const runtime::PathAutomaton& a) {
  if (a.positions.size() != 4 || a.links.size() != 3 || a.repeats.size() != 1) return false;
  if (a.links[0].crosses_edge() || !a.links[1].crosses_edge() || a.links[2].crosses_edge()) return false;
  if (a.repeats[0].first != 1 || a.repeats[0].last != 2) return false;
  const auto& start = a.positions[0];
  return !start.labels && !start.predicate && !start.slot;
}

// `next` is shared through the recursion, so the n-th search met takes the n-th decision. The walk
// enters the same bodies, in the same order, as flatten_into; a change to one needs the same
// change in the other.
void apply_into(std::vector<PlanItem>& items, std::vector<ReachDecision>& decisions, size_t& next) {
  for (PlanItem& item : items) {
    if (auto* search = std::get_if<PathSearchItem>(&item.item)) {
      ReachDecision& decision = decisions.at(next++);
      if (auto* reach = std::get_if<ReachItem>(&decision.value)) {
        // This destroys the PathSearchItem, so `search` must not be used afterwards.
        item.item = std::move(*reach);
      } else {
        auto& e = std::get<ReachDecision::Enumerate>(decision.value);
        search->not_reach_rule = e.rule;
        search->not_reach_reason = std::move(e.reason);
      }
    }
    if (auto* o = std::get_if<OptionalApplyItem>(&item.item)) apply_into(o->inner, decisions, next);
    if (auto* x = std::get_if<ExistsApplyItem>(&item.item)) apply_into(x->inner, decisions, next);
  }
}

// Each PathSearch of `flat[from, to)` decided over the whole list.
std::vector<ReachDecision> decide_range(std::span<const PlanItem* const> flat, size_t from, size_t to,
                                        std::span<const BoundExpr> expressions,
                                        std::span<const NodeSource> node_sources,
                                        const std::function<std::span<const SlotEntry>(size_t)>& slots_at) {
  std::vector<ReachDecision> decisions;
  for (size_t i = from; i < to; ++i) {
    if (flat[i]->as<PathSearchItem>()) {
      decisions.push_back(decide_reach(flat, i, expressions, node_sources, slots_at(i)));
    }
  }
  return decisions;
}

}  // namespace

// Expects a PathSearchItem at `position`. The rules run in order and the first failure returns, so
// the reported rule is the lowest one broken, and later rules may rely on earlier ones, as the
// fixed position and link indexes below rely on rule 1.
ReachDecision decide_reach(std::span<const PlanItem* const> flat, size_t position,
                           std::span<const BoundExpr> expressions, std::span<const NodeSource> node_sources,
                           std::span<const SlotEntry> slots) {
  const PathSearchItem& search = *flat[position]->as<PathSearchItem>();
  const runtime::PathAutomaton& a = search.automaton;
  if (a.path_slot) return enumerate(1, "a path variable: the node BFS keeps no path to bind it");
  if (!one_quantified_edge(a)) {
    return enumerate(1, "not one quantified edge: the node BFS crosses one edge per hop");
  }
  const Link& edge = a.links[1];
  if (edge.kind == Link::Kind::EdgeWithPredicate) {
    return enumerate(1, "an edge predicate: the node BFS evaluates none of this profile's expressions");
  }
  // Link 1 is the edge of the accepted shape. No entry for it is read as any edge type.
  const EdgeTypeRefs types = search.link_edge_types.size() > 1 ? search.link_edge_types[1] : EdgeTypeRefs{};
  if (types && types->size() >= 2) return enumerate(1, "edge type alternatives: the node BFS walks one type");

  const runtime::AutomatonPosition& end = a.positions[3];
  if (end.slot) {
    const std::vector<uint16_t> before = slots_bound_before(flat, position);
    if (*end.slot == search.start_slot || std::find(before.begin(), before.end(), *end.slot) != before.end()) {
      return enumerate(2, fmt::format("the end {} is bound before the search, which runs point to point to it; the "
                                      "node BFS answers from the start alone and never reports the start again",
                                      slot_name(slots, *end.slot)));
    }
  }
  // What remains after removing the end are the slots inside the repeat and on the links, which a
  // ReachItem has no field to bind.
  std::vector<uint16_t> own = pattern_slots(a);
  if (end.slot) std::erase(own, *end.slot);
  if (auto read = first_read_after(flat, position, own, expressions, node_sources)) {
    return enumerate(3, fmt::format("{} is read after the pattern: the node BFS binds only the start and the end",
                                    slot_name(slots, *read)));
  }
  auto consumers = check_reach_consumers(flat, position, search.selector);
  if (auto* refused = std::get_if<ReachDecision>(&consumers)) return std::move(*refused);
  std::string rule4 = std::get<std::string>(consumers);

  const runtime::RepeatSpan& repeat = a.repeats[0];
  std::string rule5;
  // A node search meets a node once, at its smallest depth. From lo = 0 that depth is enough,
  // since a node within hi hops qualifies at its first visit, the start included at depth 0. From
  // lo = 1 only the start is in doubt, as it could qualify through a cycle, so one of the next two
  // cases must rule that out.
  if (repeat.lower == 0) {
    rule5 = "lo = 0";
  } else if (repeat.lower == 1 && a.mode == runtime::PathMode::Acyclic) {
    rule5 = "ACYCLIC";
  } else if (repeat.lower == 1 && end_labels_exclude_start(end.labels, slots, search.start_slot)) {
    rule5 = "the end's labels exclude the start";
  } else if (repeat.lower == 1) {
    return enumerate(5, "lo = 1 without ACYCLIC: a cycle can return to the start, which the node BFS never reports "
                        "again");
  } else {
    // With lo = 2, a node one hop away may also be reached by a two-hop path, but it was already
    // seen at depth 1 and would be missed.
    return enumerate(5, fmt::format("lo = {}: the node BFS sees a node at its first depth only", repeat.lower));
  }
  for (size_t i : {size_t{1}, size_t{2}}) {
    if (a.positions[i].labels || a.positions[i].predicate) {
      return enumerate(6, "a label or predicate inside the repeat tests every intermediate node; the node BFS tests "
                          "the end only, after the walk");
    }
  }
  if (!repeat.upper) return enumerate(7, "an unbounded quantifier: the node BFS stops at 64 hops");
  // The limit is inclusive: hi = 64 passes and 65 is refused.
  if (*repeat.upper >= 65) return enumerate(7, fmt::format("hi = {}: the node BFS stops at 64 hops", *repeat.upper));

  ReachItem reach;
  // Values are copied, not moved, because the search stays in the plan and other decisions still
  // read it through `flat`.
  reach.edge_types = types;
  reach.end_predicate = end.predicate;
  reach.end_labels = end.labels;
  reach.end_slot = end.slot;
  reach.lo = repeat.lower;
  reach.hi = *repeat.upper;
  reach.start_slot = search.start_slot;
  reach.direction = edge.direction;
  reach.mode = a.mode;
  reach.notes = {std::move(rule4), std::move(rule5)};
  return ReachDecision{std::move(reach)};
}

// Needs one decision for each search in `items` and its apply bodies, in flattened order; with too
// few, at() throws.
void apply_reach_decisions(std::vector<PlanItem>& items, std::vector<ReachDecision> decisions) {
  size_t next = 0;
  apply_into(items, decisions, next);
}

// Works in two phases: decide for the top-level items and for the union branches, then apply. The
// lists hold pointers into `items`, and a replaced search would show later decisions a different
// plan.
void decide_plan_reach(std::vector<PlanItem>& items, std::span<const StageRecord> stages,
                       std::span<const BoundExpr> expressions, std::span<const NodeSource> node_sources) {
  // The top-level index each flattened item stands under.
  std::vector<const PlanItem*> flat;
  std::vector<size_t> top;
  for (size_t i = 0; i < items.size(); ++i) {
    // Flattening one item at a time keeps `top` parallel to `flat`: a Seed, an OptionalApply with
    // two inner items and a Project give 0, 1, 1, 1, 2.
    const std::vector<const PlanItem*> under = flatten_plan_items(std::span(&items[i], 1));
    flat.insert(flat.end(), under.begin(), under.end());
    top.insert(top.end(), under.size(), i);
  }
  auto stage_slots = [&](size_t i) -> std::span<const SlotEntry> {
    const StageRecord* owner = nullptr;
    for (const StageRecord& stage : stages) {
      // The last match wins, which relies on stages being in ascending first_item order. With
      // stages starting at 0 and 4, an item under 3 belongs to the first and one under 5 to the
      // second.
      if (stage.first_item <= top[i]) owner = &stage;
    }
    return owner ? std::span<const SlotEntry>(owner->schema.slots) : std::span<const SlotEntry>();
  };
  std::vector<ReachDecision> decisions = decide_range(flat, 0, flat.size(), expressions, node_sources, stage_slots);

  // Each union branch: the item ending the stage before, the branch, and
  // what follows the union.
  std::vector<std::vector<std::vector<ReachDecision>>> branch_decisions;
  for (size_t u = 0; u < items.size(); ++u) {
    const auto* union_item = items[u].as<UnionItem>();
    if (!union_item) continue;
    std::vector<const PlanItem*> before;
    // One item is enough, because a Project or Union resets the bound slots to its width. With
    // none found, the branch starts with nothing bound.
    for (size_t j = u; j-- > 0;) {
      if (items[j].as<ProjectItem>() || items[j].as<UnionItem>()) {
        before.push_back(&items[j]);
        break;
      }
    }
    const std::vector<const PlanItem*> after = flatten_plan_items(std::span(items).subspan(u + 1));
    std::vector<std::vector<ReachDecision>> per_branch;
    for (const UnionBranch& branch : union_item->branches) {
      std::vector<const PlanItem*> list = before;
      const std::vector<const PlanItem*> own = flatten_plan_items(branch.items);
      list.insert(list.end(), own.begin(), own.end());
      list.insert(list.end(), after.begin(), after.end());
      auto slots = [&](size_t) { return std::span<const SlotEntry>(branch.schema.slots); };
      // The range covers the branch's own items only. The neighbours serve as context, and
      // searches after the union were decided in the pass above.
      per_branch.push_back(
          decide_range(list, before.size(), before.size() + own.size(), expressions, node_sources, slots));
    }
    branch_decisions.push_back(std::move(per_branch));
  }
  apply_reach_decisions(items, std::move(decisions));
  size_t next_union = 0;
  for (PlanItem& item : items) {
    auto* union_item = std::get_if<UnionItem>(&item.item);
    if (!union_item) continue;
    // Entries were added per union in item order, and the replacement above turns only searches
    // into other items, so counting unions again finds the right entry.
    auto& per_branch = branch_decisions[next_union++];
    for (size_t b = 0; b < union_item->branches.size(); ++b) {
      apply_reach_decisions(union_item->branches[b].items, std::move(per_branch[b]));
    }
  }
}

}  // namespace dravino::lang::gql

/*
 * Checks a path automaton against the rules the searches depend on, and answers questions about
 * its shape: which repeat an element lies in, which steps leave a position, which slots a state
 * keeps. Each function works from its arguments alone, with no state between calls. The check runs
 * in a fixed order: the shape first, since the later checks index links and positions on its
 * strength, then the repeats, then the elements, whose slots are sorted by the repeats they lie
 * in. next_steps and carried_slots test none of this again, so they need an automaton that has
 * passed.
 */
#include "core/engine/query/gql/path_rules.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/engine/query/gql/operator_tree.h"

namespace dravino::engine::query::gql {

namespace {

std::unexpected<Error> broken_path(std::string_view rule) {
  return std::unexpected(Error::invalid_input_owned(fmt::format("a path pattern {}", rule)));
}

// {2,2} is fixed, {1,3} and {2,} are variable.
bool variable(const RepeatSpan& r) { return !r.upper || *r.upper != r.lower; }

Result<void> check_repeats(const PathAutomaton& a, bool has_selector) {
  const size_t positions = a.positions.size();
  for (size_t i = 0; i < a.repeats.size(); ++i) {
    const RepeatSpan& r = a.repeats[i];
    // With 4 positions a repeat 1..2 passes, as positions 0 and 3 surround it, while 2..3 fails on
    // 3 + 1 >= 4. This also makes links[first - 1] and links[last] valid indexes below.
    if (r.first == 0 || r.first >= r.last || size_t{r.last} + 1 >= positions) {
      return broken_path("repeats a run that has no position before and after it");
    }
    // After a repeat ending at 2 the next may start at 4 at the earliest. That keeps the repeats
    // ascending and disjoint, so a position lies in one repeat at most and never both ends one
    // repeat and stands right before another.
    if (i > 0 && size_t{r.first} < size_t{a.repeats[i - 1].last} + 2) {
      return broken_path("nests or joins quantifiers, which v1 refuses (Q10)");
    }
    // next_steps enters and leaves a repeat by jumps that do not look at these links, so an edge
    // here would be passed without being walked.
    if (a.links[r.first - 1].crosses_edge() || a.links[r.last].crosses_edge()) {
      return broken_path("enters or leaves a repeat across an edge");
    }
    const auto inside = a.links.begin();
    // An iteration without an edge would come back to the same node, and an unbounded repeat could
    // then go round forever.
    if (std::none_of(inside + r.first, inside + r.last, [](const AutomatonLink& l) { return l.crosses_edge(); })) {
      return broken_path("repeats a group that crosses no edge");
    }
    if (r.upper && *r.upper < r.lower) return broken_path("has a quantifier whose upper bound is below its lower bound");
    // WALK lets an edge be used again, so on a cycle a depth-first search would never run out of
    // longer paths.
    if (!r.upper && a.mode == PathMode::Walk && !has_selector) {
      return broken_path("has an unbounded quantifier under WALK: use TRAIL, ACYCLIC or a selector");
    }
  }
  return {};
}

// A bound slot goes to the list of its side of the repeats.
struct BoundSlots {
  std::vector<uint16_t> single;
  std::vector<uint16_t> group;
};

// Checks each element by itself and collects the slots it binds; clashes between elements are left
// to the caller, which needs both lists complete.
Result<void> check_elements(const PathAutomaton& a, uint16_t width, BoundSlots& bound) {
  for (size_t p = 0; p < a.positions.size(); ++p) {
    const AutomatonPosition& position = a.positions[p];
    if (position.labels) {
      std::vector<uint32_t> ids;
      for (const auto& id : *position.labels) ids.push_back(id.value);
      if (auto r = check_distinct_ids(ids); !r) return r;
    }
    if (position.slot) {
      if (auto r = check_slot(width, *position.slot); !r) return r;
      (repeat_of_position(a, p) ? bound.group : bound.single).push_back(*position.slot);
    } else if (position.predicate) {
      return broken_path("has a node predicate with no slot for its node");
    }
  }
  for (size_t k = 0; k < a.links.size(); ++k) {
    const AutomatonLink& link = a.links[k];
    // Only a link that crosses an edge has types, a slot or a predicate to check.
    if (!link.crosses_edge()) continue;
    if (link.edge_types) {
      std::vector<uint64_t> ids;
      for (const auto& id : *link.edge_types) ids.push_back(id.value);
      if (auto r = check_distinct_ids(ids); !r) return r;
    }
    if (link.slot) {
      if (auto r = check_slot(width, *link.slot); !r) return r;
      (repeat_of_link(a, k) ? bound.group : bound.single).push_back(*link.slot);
    } else if (link.kind == AutomatonLink::Kind::EdgeWithPredicate) {
      return broken_path("has an edge predicate with no slot for its edge");
    }
  }
  return {};
}

}  // namespace

const RepeatSpan* repeat_of_position(const PathAutomaton& a, size_t position) {
  for (const RepeatSpan& r : a.repeats) {
    if (r.first <= position && position <= r.last) return &r;
  }
  return nullptr;
}

// Link k joins positions k and k + 1, hence the open end: a repeat 2..4 holds links 2 and 3, and
// link 4 already leaves it.
const RepeatSpan* repeat_of_link(const PathAutomaton& a, size_t link) {
  for (const RepeatSpan& r : a.repeats) {
    if (r.first <= link && link < r.last) return &r;
  }
  return nullptr;
}

Result<void> check_path_automaton(const PathAutomaton& a, uint16_t width, bool has_selector) {
  if (a.positions.empty() || a.links.size() + 1 != a.positions.size()) {
    return broken_path("needs one link fewer than it has node positions");
  }
  if (auto r = check_repeats(a, has_selector); !r) return r;
  BoundSlots bound;
  if (auto r = check_elements(a, width, bound); !r) return r;
  if (a.path_slot) {
    if (auto r = check_slot(width, *a.path_slot); !r) return r;
    const bool reused = std::ranges::find(bound.single, *a.path_slot) != bound.single.end() ||
                        std::ranges::find(bound.group, *a.path_slot) != bound.group.end();
    if (reused) return broken_path("binds its path slot to an element too");
  }
  std::ranges::sort(bound.group);
  // Only the group list is tested for duplicates: a slot bound twice outside repeats is a join and
  // allowed.
  if (std::adjacent_find(bound.group.begin(), bound.group.end()) != bound.group.end()) {
    return broken_path("binds one group variable at two positions");
  }
  std::vector<uint16_t> declared;
  for (const GroupSlot& g : a.group_slots) declared.push_back(g.slot);
  std::ranges::sort(declared);
  // Both lists are sorted, so the order of declaration does not matter, and a slot declared twice
  // fails because bound.group has no duplicates by now.
  if (declared != bound.group) return broken_path("declares group slots other than the ones bound inside repeats");
  for (const uint16_t slot : bound.group) {
    if (std::ranges::find(bound.single, slot) != bound.single.end()) {
      return broken_path("binds one slot inside and outside a repeat");
    }
  }
  return {};
}

AutomatonSteps next_steps(const PathAutomaton& a, size_t p, uint32_t c) {
  AutomatonSteps out;
  const size_t n = a.positions.size();
  if (p + 1 >= n) return out;
  using Kind = AutomatonStep::Kind;
  for (const RepeatSpan& r : a.repeats) {
    if (r.last != p) continue;
    // Standing on the last position finishes one more iteration than c says. For {1,3}, c = 0
    // gives done = 1 with both steps, and c = 2 gives done = 3 with the exit alone.
    const uint32_t done = c + 1;
    if (r.upper && done >= *r.upper) {
      if (done >= r.lower) out.push({Kind::Jump, 0, p + 1});
      return out;
    }
    // For {2,} the count goes 0, 1, 2 and then stays at 2, which is all the exit test needs to
    // know.
    out.push({Kind::Jump, r.upper ? done : std::min(r.lower, done), r.first});
    if (done >= r.lower) out.push({Kind::Jump, 0, p + 1});
    return out;
  }
  for (const RepeatSpan& r : a.repeats) {
    if (r.first != p + 1) continue;
    // {0,0} never enters its body; the only step jumps past it.
    if (r.upper && *r.upper == 0) {
      if (r.lower == 0) out.push({Kind::Jump, 0, size_t{r.last} + 1});
      return out;
    }
    out.push({Kind::Jump, 0, p + 1});
    if (r.lower == 0) out.push({Kind::Jump, 0, size_t{r.last} + 1});
    return out;
  }
  if (!a.links[p].crosses_edge()) {
    out.push({Kind::Jump, c, p + 1});
  } else {
    // For Cross the target is the link's index, which equals the position it leaves; for Jump it
    // is the position to reach. Both keep c, so the count survives moves inside an iteration.
    out.push({Kind::Cross, c, p});
  }
  return out;
}

bool has_variable_repeats(const PathAutomaton& a) {
  return std::ranges::count_if(a.repeats, variable) > 1;
}

std::vector<std::vector<uint16_t>> carried_slots(const PathAutomaton& a) {
  const size_t n = a.positions.size();
  const std::optional<uint16_t> start = a.positions.empty() ? std::nullopt : a.positions[0].slot;
  std::vector<std::pair<uint16_t, size_t>> first_bound;
  auto note = [&](std::optional<uint16_t> slot, size_t at) {
    // Only the first binding counts, since a later one outside repeats is a join that writes
    // nothing new.
    if (!slot || slot == start) return;
    if (std::ranges::any_of(first_bound, [&](const auto& e) { return e.first == *slot; })) return;
    first_bound.emplace_back(*slot, at);
  };
  // Arriving at k binds link k - 1 and position k together, so both are noted at k.
  for (size_t k = 1; k < n; ++k) {
    const AutomatonLink& link = a.links[k - 1];
    if (link.crosses_edge() && !repeat_of_link(a, k - 1)) note(link.slot, k);
    if (!repeat_of_position(a, k)) note(a.positions[k].slot, k);
  }
  std::vector<std::vector<uint16_t>> carried(n);
  for (size_t i = 0; i < n; ++i) {
    auto& slots = carried[i];
    for (const auto& [slot, at] : first_bound) {
      if (at <= i) slots.push_back(slot);
    }
    std::ranges::sort(slots);
    const RepeatSpan* r = repeat_of_position(a, i);
    // At the repeat's last position no inner slot is added: the steps from there either start a
    // fresh iteration or leave. In a repeat 2..4, position 3 carries the slots of positions 2 and
    // 3 and of link 2, position 4 none of them.
    if (r == nullptr || i >= r->last) continue;
    for (size_t q = r->first; q <= i; ++q) {
      if (a.positions[q].slot) slots.push_back(*a.positions[q].slot);
    }
    for (size_t k = r->first; k < i; ++k) {
      if (a.links[k].crosses_edge() && a.links[k].slot) slots.push_back(*a.links[k].slot);
    }
  }
  return carried;
}

}  // namespace dravino::engine::query::gql

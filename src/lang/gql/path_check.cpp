/*
 * Checks a MATCH in two passes over the same list of walked patterns. The first pass turns each
 * pattern into its own builder, binds its variables in the planner's shared schema and applies the
 * prefix rules once the whole pattern is known. The second pass binds the queued expressions
 * against the complete schema and moves the builder's rows into the result, so it can run once per
 * pattern. The MATCH's WHERE is bound last, and the first error at any point ends the check.
 */
#include "lang/gql/path_check.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "lang/front/refusals.h"
#include "lang/overloaded.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;

// A walked pattern waiting for its second pass.
struct WalkedPattern {
  PathPatternBuilder builder;
  // Empty unless the pattern names a path variable.
  std::optional<uint16_t> path_slot;
  runtime::PathMode mode = runtime::PathMode::Walk;
  runtime::PathSelector selector = runtime::PathSelector::All;
  bool chain = false;
};

void mode_and_selector(std::optional<PathPrefix> prefix, WalkedPattern& walked) {
  // A prefix sets the mode or the selector and leaves the other at its default: TRAIL keeps the
  // selector All, and ANY keeps the mode Walk.
  if (!prefix) return;
  switch (*prefix) {
    case PathPrefix::Walk: return;
    case PathPrefix::Trail: walked.mode = runtime::PathMode::Trail; return;
    case PathPrefix::Acyclic: walked.mode = runtime::PathMode::Acyclic; return;
    case PathPrefix::Any: walked.selector = runtime::PathSelector::Any; return;
    case PathPrefix::AnyShortest: walked.selector = runtime::PathSelector::AnyShortest; return;
    case PathPrefix::AnyCheapest: walked.selector = runtime::PathSelector::AnyCheapest; return;
  }
}

// Opens a repeat at the next node position, after a node where one is needed.
LangResult<void> open_repeat(PathPatternBuilder& builder) {
  // The new group is not open yet, hence `false`. A repeat that begins the pattern or follows
  // another repeat gets a hidden node before it, so a position outside the repeat precedes it.
  if (builder.needs_node(false)) LANG_TRY_VOID(add_hidden_node(builder));
  // The index the group's first node will take. It has to be read after the hidden node above and
  // before any node of the group is added.
  builder.group_start = builder.nodes.size();
  return {};
}

LangResult<void> walk_element(PathPatternBuilder& builder, const PathElement& element) {
  if (const auto* node = std::get_if<NodePattern>(&element.value)) return add_node_position(builder, *node, false);
  if (const auto* edge = std::get_if<EdgePattern>(&element.value)) {
    if (!edge->quantifier) return add_edge_link(builder, *edge, false);
    // A quantified edge is given the shape of a group, with a hidden node at each end. In
    // `(a)-[e]->{1,3}(b)`, `a` is position 0, the hidden nodes are 1 and 2 with the edge as link 1
    // between them, the repeat spans 1 to 2, and `b` is position 3 behind an empty link.
    LANG_TRY_VOID(open_repeat(builder));
    LANG_TRY_VOID(add_hidden_node(builder));
    LANG_TRY_VOID(add_edge_link(builder, *edge, true));
    LANG_TRY_VOID(add_hidden_node(builder));
    return record_repeat_span(builder, *edge->quantifier);
  }
  const auto& group = std::get<PathElement::Group>(element.value);
  LANG_TRY_VOID(open_repeat(builder));
  for (const PathElement& inner : group.elements) {
    // The parser admits nodes and unquantified edges only inside a group.
    if (const auto* node = std::get_if<NodePattern>(&inner.value)) {
      LANG_TRY_VOID(add_node_position(builder, *node, true));
    } else {
      // The group begins with a node and alternates from there, so the edge finds a node before it
      // and no hidden one is added.
      LANG_TRY_VOID(add_edge_link(builder, std::get<EdgePattern>(inner.value), true));
    }
  }
  return record_repeat_span(builder, group.quantifier);
}

bool is_chain(const PathPattern& pattern) {
  // A written WALK also rules out a chain, although it yields the same mode and selector as no
  // prefix.
  if (pattern.prefix || pattern.variable) return false;
  return std::all_of(pattern.elements.begin(), pattern.elements.end(), [](const PathElement& e) {
    if (std::holds_alternative<PathElement::Group>(e.value)) return false;
    const auto* edge = std::get_if<EdgePattern>(&e.value);
    // Any quantifier counts, even `{1}`. A node gives a null `edge` and passes.
    return !edge || !edge->quantifier;
  });
}

LangResult<void> check_prefix_rules(const WalkedPattern& walked) {
  const PathPatternBuilder& b = walked.builder;
  // One repeat without an upper bound is enough, wherever it stands in the pattern.
  const bool unbounded = std::any_of(b.repeats.begin(), b.repeats.end(),
                                     [](const runtime::RepeatSpan& r) { return !r.upper.has_value(); });
  if (walked.selector == runtime::PathSelector::All && walked.mode == runtime::PathMode::Walk && unbounded) {
    return std::unexpected(LangError::unsupported(
        "an unbounded quantifier (`*`, `+`, `{m,}`) under WALK, with no selector, enumerates walks without end: "
        "give it an upper bound, or write TRAIL or ACYCLIC (which end on a finite graph), or a selector (ANY, ANY "
        "SHORTEST, ANY CHEAPEST) (GQL profile §4.2)"));
  }
  if (walked.selector == runtime::PathSelector::AnyCheapest) {
    // Counts links, not iterations: `-[e]->{1,8}` is one edge step, while a group with two edges
    // is two. Empty links are skipped.
    const auto edges = std::count_if(b.links.begin(), b.links.end(), [](const PatternLink& l) {
      return l.crosses_edge();
    });
    if (edges != 1) return std::unexpected(front::refuse_gql("ANY CHEAPEST over several edge steps"));
    // An edge holds at most one COST, so with one edge this catches the missing one.
    // `bind_pattern` relies on it when it takes the front of `costs`.
    if (b.costs.size() != 1) {
      return std::unexpected(LangError::unsupported(
          "ANY CHEAPEST minimises a COST, and its edge has none: write it on the edge, `-[e IS t COST "
          "e.weight]->{1,8}` (brief §8.2)"));
    }
    return {};
  }
  if (!b.costs.empty()) {
    return std::unexpected(LangError::unsupported(
        "an edge COST is the weight ANY CHEAPEST minimises, and this path pattern has no ANY CHEAPEST selector: "
        "remove the COST, or write `ANY CHEAPEST` before the pattern"));
  }
  return {};
}

LangResult<WalkedPattern> walk_pattern(GqlPlanner& planner, const PathPattern& pattern, uint16_t number,
                                       std::vector<std::string>& notes) {
  // The chain flag is read from the pattern as written, before hidden nodes and empty links are
  // added.
  WalkedPattern walked{PathPatternBuilder(planner, notes, number), std::nullopt, runtime::PathMode::Walk,
                       runtime::PathSelector::All, is_chain(pattern)};
  mode_and_selector(pattern.prefix, walked);
  if (pattern.variable) {
    walked.path_slot = LANG_TRY(planner.schema.bind(
        SlotEntry{GqlType::of(Tag::Path), *pattern.variable, BindingSite{BindingSite::Kind::Pattern, number, 0},
                  false}));
  }
  for (const PathElement& element : pattern.elements) LANG_TRY_VOID(walk_element(walked.builder, element));
  // Gives a pattern that ends in a repeat a closing node outside it. `((a)->(b)){2}` becomes a
  // hidden node 0, the repeat over 1 to 2 and a hidden node 3.
  if (walked.builder.needs_node(false)) LANG_TRY_VOID(add_hidden_node(walked.builder));
  // Has to come after the elements, since the rules look at the finished links, repeats and costs.
  LANG_TRY_VOID(check_prefix_rules(walked));
  return walked;
}

std::string slot_words(const StageSchema& schema, uint16_t slot) {
  const auto& name = schema.slots[slot].name;
  return name ? fmt::format("`{}`", *name) : std::string("an anonymous element");
}

// Binds the walked pattern's inline predicates and COST, each with its
// repeat's group variables read as one element.
LangResult<CheckedPathPattern> bind_pattern(WalkedPattern& walked) {
  PathPatternBuilder& b = walked.builder;
  for (const PendingExpr& pending : b.predicates) {
    // Outside a repeat the slot list is empty. Inside one it makes the group's variables, bound as
    // lists, read as the single element of the current iteration.
    BinderContext context{repeat_group_slots(b, pending.element, pending.index), b.planner, std::nullopt,
                          AggregatePosition::None, 0};
    BoundExpr bound = LANG_TRY(bind_condition(context, *pending.expr));
    // Each conjunct is kept separately, so that the automaton can place it at its own earliest
    // step. The link's list is engaged here because `add_edge_link` filled it before it queued the
    // expression.
    split_conjuncts(std::move(bound), pending.element == PendingExpr::Element::Node
                                          ? b.nodes[pending.index].predicates
                                          : *b.links[pending.index].predicates);
  }
  CheckedPathPattern checked;
  if (walked.selector == runtime::PathSelector::AnyCheapest) {
    const PendingExpr& pending = b.costs.front();
    BinderContext context{repeat_group_slots(b, pending.element, pending.index), b.planner, std::nullopt,
                          AggregatePosition::None, 0};
    BoundExpr cost = LANG_TRY(bind_value(context, *pending.expr));
    std::vector<uint16_t> reads;
    cost.referenced_slots(reads);
    // Empty for an edge without a variable. No slot compares equal to it, so such a COST may read
    // no slot at all: a constant passes and any variable is refused.
    const std::optional<uint16_t> own = b.links[pending.index].slot;
    for (uint16_t slot : reads) {
      if (slot == own) continue;
      return std::unexpected(LangError::unsupported(
          fmt::format("a COST reads only its own edge, constants and parameters (brief §8.2), and this one names {}",
                      slot_words(b.planner.schema, slot))));
    }
    checked.cost_link = pending.index;
    checked.cost = std::move(cost);
  }
  // From here on the builder's rows are moved out, so the slot lookups above must already be done.
  checked.nodes = std::move(b.nodes);
  checked.links = std::move(b.links);
  checked.repeats = std::move(b.repeats);
  checked.path_slot = walked.path_slot;
  checked.mode = walked.mode;
  checked.selector = walked.selector;
  checked.chain = walked.chain;
  checked.number = b.pattern;
  return checked;
}

}  // namespace

LangResult<CheckedMatch> check_path_pattern(GqlPlanner& planner, std::span<const PathPattern> patterns,
                                            const ParsedExpr* where, uint16_t& pattern_counter,
                                            std::vector<std::string>& notes) {
  std::vector<WalkedPattern> walked;
  walked.reserve(patterns.size());
  for (const PathPattern& pattern : patterns) {
    // Tested before the increment, so the counter cannot wrap: patterns get the numbers 0 to
    // 65,534 and the next one is refused.
    if (pattern_counter == std::numeric_limits<uint16_t>::max()) {
      return std::unexpected(LangError::unsupported("a GQL stage holds at most 65,535 path patterns"));
    }
    const uint16_t number = pattern_counter++;
    walked.push_back(LANG_TRY(walk_pattern(planner, pattern, number, notes)));
  }
  CheckedMatch match;
  // Kept apart from the walking loop so that an inline predicate in the first pattern finds the
  // slots of the last one.
  for (WalkedPattern& w : walked) match.patterns.push_back(LANG_TRY(bind_pattern(w)));
  if (where) {
    // No group slots are passed, so a variable from inside a repeat is read here as its list.
    // Unlike the inline conditions, this one is bound with the position `Horizontal`.
    BinderContext context{{}, planner, std::nullopt, AggregatePosition::Horizontal, 0};
    split_conjuncts(LANG_TRY(bind_condition(context, *where)), match.where);
  }
  return match;
}

}  // namespace dravino::lang::gql

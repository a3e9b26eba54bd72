/*
 * Walks the clauses of a body and appends their plan items to the planner. The patterns of a MATCH
 * are checked and typed first, then planned either as a chain that grows outward from its cheapest
 * node or as a path search from its first node. A MatchState carries the WHERE conjuncts and
 * waiting predicates from pattern to pattern, and what is left of them closes the MATCH as a
 * filter. Other clauses go to their own planners, with EXISTS parts split off or planned into
 * slots around them. Marks taken before a clause record where its items and slots begin, so that
 * an OPTIONAL MATCH can be wrapped afterwards.
 */
#include "lang/gql/match_plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "lang/gql/clause_plan.h"
#include "lang/gql/exists_plan.h"
#include "lang/gql/expand_step.h"
#include "lang/gql/expr_walks.h"
#include "lang/gql/lineage_move.h"
#include "lang/gql/path_automaton_build.h"
#include "lang/gql/path_check.h"
#include "lang/gql/seed_probes.h"
#include "lang/gql/start_seed.h"
#include "lang/gql/typing.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

// The state of one MATCH while its patterns are planned.
struct MatchState {
  // An empty entry is a conjunct already taken; readers skip it, and what is still set after the
  // last pattern goes into the closing filter.
  WhereConjuncts where;
  std::vector<PlacedPredicate> deferred;  // inline predicates that wait for a later binding
};

// The emptiness test matters because all_of is true for an empty list: for slot 3, reads {3, 3}
// pass, while {3, 4} and {} do not.
bool reads_only(const PlacedPredicate& p, uint16_t slot) {
  return !p.reads.empty() && std::all_of(p.reads.begin(), p.reads.end(), [slot](uint16_t s) { return s == slot; });
}

// The node's first own predicate, else its first untaken WHERE conjunct
// that reads it alone; none when it carries no predicate.
const BoundExpr* first_predicate(const PatternNode& node, const WhereConjuncts& where) {
  // The result points into the node or the WHERE list, so it must be used before either is moved
  // from.
  if (!node.predicates.empty()) return &node.predicates.front().expr;
  for (const auto& conjunct : where) {
    if (conjunct && reads_only(*conjunct, node.slot)) return &conjunct->expr;
  }
  return nullptr;
}

// The Seed's own predicates it did not answer: tested right after it when
// ready, else later.
void filter_after_seed(GqlPlanner& planner, PatternNode& node, MatchState& state) {
  // The exchange empties node.predicates, so nothing can plan them a second time; those not yet
  // ready are added to state.deferred.
  push_leftover_filter(planner,
                       split_ready_predicates(planner.bound_slots, std::exchange(node.predicates, {}), state.deferred),
                       FilterOrigin::Pattern);
}

// Seeds one node and expands from it in both directions. For nodes a, b, c with b chosen, the
// order is the Seed of b, link 1 to c, then link 0 back to a. Expansion relies on the near node
// being bound, hence the walk away from the Seed.
LangResult<void> plan_chain(GqlPlanner& planner, CheckedPathPattern& pattern, MatchState& state) {
  std::vector<PatternNode>& nodes = pattern.nodes;
  kernel::check(!nodes.empty(), "a pattern has a node");
  size_t best = 0;
  SeedCandidate chosen;
  for (size_t i = 0; i < nodes.size(); ++i) {
    SeedCandidate candidate = LANG_TRY(evaluate_node_seed(planner, nodes[i], state.where));
    // The strict comparison keeps the leftmost node when costs are equal.
    if (candidate.cost() < chosen.cost()) {
      best = i;
      chosen = std::move(candidate);
    }
  }
  // Without a usable candidate, the chain starts at the first node that carries no predicate. If
  // each node has one, the pattern is refused rather than answered by a scan, and the error names
  // the first node and its predicate.
  if (std::holds_alternative<SeedCandidate::None>(chosen.value)) {
    const auto bare = std::find_if(nodes.begin(), nodes.end(), [&](const PatternNode& node) {
      return !first_predicate(node, state.where);
    });
    if (bare == nodes.end()) {
      const BoundExpr* predicate = first_predicate(nodes[0], state.where);
      kernel::check(predicate != nullptr, "every node has a predicate");
      return std::unexpected(refuse_label_scan(nodes[0], *predicate));
    }
    best = static_cast<size_t>(bare - nodes.begin());
  }
  LANG_TRY_VOID(build_seed_item(planner, nodes[best], std::move(chosen), state.where));
  filter_after_seed(planner, nodes[best], state);
  // Link i joins nodes i and i + 1, so walking right the near node is i; the flag is false for
  // this direction.
  for (size_t i = best; i < pattern.links.size(); ++i) {
    LANG_TRY_VOID(plan_expand_step(planner, nodes[i].slot, pattern.links[i], nodes[i + 1], false, state.deferred));
  }
  // The test happens before the decrement, which keeps the unsigned index from wrapping: best = 2
  // visits links 1 and 0, and best = 0 visits none.
  for (size_t i = best; i-- > 0;) {
    LANG_TRY_VOID(plan_expand_step(planner, nodes[i + 1].slot, pattern.links[i], nodes[i], true, state.deferred));
  }
  return {};
}

LangResult<void> plan_path_search(GqlPlanner& planner, CheckedPathPattern pattern, MatchState& state) {
  PatternNode& start = pattern.nodes.front();
  PatternNode& end = pattern.nodes.back();
  bool end_seeded = false;
  // The end is considered when it is a different, still unbound slot, and is seeded just for a Key
  // candidate. Its Seed is built before the start is evaluated, so the start's choice already sees
  // the end as bound.
  if (end.slot != start.slot && !holds_slot(planner.bound_slots, end.slot)) {
    SeedCandidate candidate = LANG_TRY(evaluate_node_seed(planner, end, state.where));
    if (std::holds_alternative<SeedCandidate::Key>(candidate.value)) {
      LANG_TRY_VOID(build_seed_item(planner, end, std::move(candidate), state.where));
      end_seeded = true;
    }
  }
  SeedCandidate candidate = LANG_TRY(evaluate_node_seed(planner, start, state.where));
  // The search has to begin at the first node, so unlike a chain it cannot fall back on another
  // node: a start with a predicate but no candidate is refused.
  if (std::holds_alternative<SeedCandidate::None>(candidate.value)) {
    if (const BoundExpr* predicate = first_predicate(start, state.where)) {
      return std::unexpected(refuse_label_scan(start, *predicate));
    }
  }
  LANG_TRY_VOID(build_seed_item(planner, start, std::move(candidate), state.where));
  // `start` and `end` refer into the pattern, which is moved away here, so neither may be read
  // after this line.
  PathAutomaton automaton = LANG_TRY(build_path_automaton(std::move(pattern), planner, end_seeded));
  // Placed ahead of the search item, so that these predicates cut the seeded rows before the
  // search runs on them.
  push_leftover_filter(planner, std::exchange(automaton.seed_predicates, {}), FilterOrigin::Pattern);
  for (PlacedPredicate& p : automaton.deferred) state.deferred.push_back(std::move(p));
  // The slots are collected from the steps now, because the next line gives the automaton away.
  for (uint16_t slot : pattern_slots(automaton.steps)) add_slot_once(planner.bound_slots, slot);
  planner.items.push_back(PlanItem{path_search_item(std::move(automaton))});
  return {};
}

// Types every predicate of the MATCH once, in written order, so that its
// type errors and parameter types come before any planning.
LangResult<void> type_match(GqlPlanner& planner, const CheckedMatch& match) {
  for (const PlacedPredicate& p : match.where) LANG_TRY_VOID(type_expression(planner, p.expr));
  for (const CheckedPathPattern& pattern : match.patterns) {
    for (const PatternNode& node : pattern.nodes) {
      for (const PlacedPredicate& p : node.predicates) LANG_TRY_VOID(type_expression(planner, p.expr));
    }
    for (const PatternLink& link : pattern.links) {
      if (!link.predicates) continue;
      for (const PlacedPredicate& p : *link.predicates) LANG_TRY_VOID(type_expression(planner, p.expr));
    }
    if (pattern.cost) LANG_TRY_VOID(type_expression(planner, *pattern.cost));
  }
  return {};
}

bool crosses_an_edge(const CheckedPathPattern& pattern) {
  return std::any_of(pattern.links.begin(), pattern.links.end(), [](const PatternLink& l) { return l.crosses_edge(); });
}

LangResult<void> plan_match_clause(GqlPlanner& planner, const GqlClause::Match& match, uint16_t& pattern_counter,
                                   std::vector<std::string>& notes) {
  CheckedMatch checked = LANG_TRY(check_path_pattern(
      planner, match.patterns, match.where_condition ? &*match.where_condition : nullptr, pattern_counter, notes));
  // Set when a pattern has a link that crosses an edge, and not cleared here, so a later MATCH
  // without edges leaves it set.
  if (std::any_of(checked.patterns.begin(), checked.patterns.end(), crosses_an_edge)) planner.crosses_edges = true;
  // Must come before the planning loop, which moves predicates and whole patterns out of
  // `checked`.
  LANG_TRY_VOID(type_match(planner, checked));
  // One state serves the patterns of this MATCH together, so a predicate from the first pattern
  // can wait for a slot that the second one binds.
  MatchState state;
  for (PlacedPredicate& p : checked.where) state.where.emplace_back(std::move(p));
  for (CheckedPathPattern& pattern : checked.patterns) {
    if (pattern.chain) {
      LANG_TRY_VOID(plan_chain(planner, pattern, state));
    } else {
      LANG_TRY_VOID(plan_path_search(planner, std::move(pattern), state));
    }
  }
  // By now the patterns are planned, so whatever still waits is tested at the end of the MATCH:
  // deferred inline predicates first, then the untaken WHERE conjuncts.
  std::vector<BoundExpr> leftover;
  for (PlacedPredicate& p : state.deferred) leftover.push_back(std::move(p.expr));
  for (auto& conjunct : state.where) {
    if (conjunct) leftover.push_back(std::move(conjunct->expr));
  }
  push_leftover_filter(planner, std::move(leftover), FilterOrigin::MatchWhere);
  return {};
}

LangResult<void> plan_filter(GqlPlanner& planner, const ParsedExpr& condition) {
  BoundExpr bound = LANG_TRY(check_expression_scope(planner, condition, ScopeMode::Condition, std::nullopt,
                                                    AggregatePosition::Horizontal));
  // The text "FILTER" ends up in the Seed's note, as in "... -- moved from FILTER by lineage".
  return choose_node_seed(planner, std::move(bound), FilterOrigin::Filter, "FILTER");
}

// The items of an OPTIONAL MATCH as one OptionalApply: each input row
// extended by every row they give, or passed once with their slots NULL.
void wrap_optional(GqlPlanner& planner, size_t item_mark, size_t slot_mark) {
  // With item_mark 2 and five items, items 2 to 4 move into the apply and the outer list ends up
  // with three.
  std::vector<PlanItem> inner(std::make_move_iterator(planner.items.begin() + static_cast<std::ptrdiff_t>(item_mark)),
                              std::make_move_iterator(planner.items.end()));
  planner.items.resize(item_mark);
  OptionalApplyItem apply{std::move(inner), {}};
  for (size_t slot = slot_mark; slot < planner.schema.slots.size(); ++slot) {
    // Slots from slot_mark on were added by this clause and become nullable for the clauses after
    // it; the inner items have been planned by then.
    planner.schema.slots[slot].nullable = true;
    apply.slots.push_back(static_cast<uint16_t>(slot));
  }
  planner.items.push_back(PlanItem{std::move(apply)});
}

// A LET or FOR whose expressions hold an EXISTS: each planned into a hidden
// slot first, which the expression then reads.
LangResult<void> plan_let_clause(GqlPlanner& planner, const GqlClause::Let& let, const ExistsScope& scope) {
  // The pointers refer to the clause's own bindings, which stay in place while the EXISTS slots
  // are planned.
  std::vector<const ParsedExpr*> holding;
  for (const GqlLetBinding& binding : let.bindings) {
    if (contains_exists(binding.expr)) holding.push_back(&binding.expr);
  }
  if (!holding.empty()) LANG_TRY_VOID(plan_exists_slots(planner, holding, scope));
  return plan_let(planner, let, scope.stage);
}

LangResult<void> plan_for_clause(GqlPlanner& planner, const GqlClause::For& for_clause, const ExistsScope& scope) {
  if (contains_exists(for_clause.list)) {
    const ParsedExpr* list = &for_clause.list;
    LANG_TRY_VOID(plan_exists_slots(planner, std::span(&list, 1), scope));
  }
  return plan_for(planner, for_clause, scope.stage);
}

}  // namespace

LangResult<void> plan_match(GqlPlanner& planner, std::span<const GqlClause> clauses, uint16_t stage,
                            uint16_t& pattern_counter, std::vector<std::string>& notes) {
  ExistsScope scope{stage, pattern_counter, notes};
  for (const GqlClause& clause : clauses) {
    // Both marks are taken before any EXISTS is split off, so slots and items added by that work
    // count as part of this clause.
    const size_t slot_mark = planner.schema.slots.size();
    const size_t item_mark = planner.items.size();
    if (const auto* match = std::get_if<GqlClause::Match>(&clause.value)) {
      ExistsParts parts;
      std::optional<GqlClause::Match> rewritten;
      if (match_has_exists(*match)) rewritten = LANG_TRY(split_match_exists(planner, *match, scope, parts));
      LANG_TRY_VOID(plan_match_clause(planner, rewritten ? *rewritten : *match, pattern_counter, notes));
      // Runs once the MATCH has been planned, as the tests are placed among the items that begin
      // at item_mark.
      if (rewritten) LANG_TRY_VOID(place_match_exists(planner, std::move(parts), item_mark, scope));
      // Wrapping comes last so that the EXISTS tests end up inside the apply; left outside, they
      // would also be applied to the rows padded with NULL.
      if (match->optional) wrap_optional(planner, item_mark, slot_mark);
    } else if (const auto* filter = std::get_if<GqlClause::Filter>(&clause.value)) {
      if (!contains_exists(filter->condition)) {
        LANG_TRY_VOID(plan_filter(planner, filter->condition));
        continue;
      }
      ExistsParts parts;
      std::optional<ParsedExpr> rest = LANG_TRY(split_filter_exists(planner, filter->condition, scope, parts));
      // Nothing remains when the condition consists of EXISTS tests alone. Otherwise the plain
      // part is planned first, and its conjuncts can still move into Seeds before the EXISTS tests
      // are appended.
      if (rest) LANG_TRY_VOID(plan_filter(planner, *rest));
      LANG_TRY_VOID(append_exists_tests(planner, std::move(parts.tests), scope));
    } else if (const auto* let = std::get_if<GqlClause::Let>(&clause.value)) {
      LANG_TRY_VOID(plan_let_clause(planner, *let, scope));
    } else if (const auto* for_clause = std::get_if<GqlClause::For>(&clause.value)) {
      LANG_TRY_VOID(plan_for_clause(planner, *for_clause, scope));
    } else {
      LANG_TRY_VOID(plan_call(planner, std::get<GqlClause::Call>(clause.value), scope));
    }
  }
  return {};
}

}  // namespace dravino::lang::gql

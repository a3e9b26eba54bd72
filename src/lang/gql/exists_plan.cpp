/*
 * Plans EXISTS subqueries as items that run ahead of the expressions containing them. A MATCH is
 * handled in two halves around its own planning: split_match_exists fills an ExistsParts
 * beforehand, and place_match_exists then inserts the applies among the finished items. A FILTER
 * goes through split_filter_exists and append_exists_tests, while plan_exists_slots serves
 * expressions in general. They meet in plan_exists_body, which plans a body inside the shared
 * planner and then cuts the body's items out again.
 */
#include "lang/gql/exists_plan.h"

#include <algorithm>

#include "lang/gql/expr_walks.h"
#include "lang/gql/match_plan.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;

LangError refuse_exists_in_search() {
  return LangError::unsupported(
      "EXISTS { ... } in the WHERE of an element inside a quantifier, of a quantified edge, or of a selective (ANY, "
      "ANY SHORTEST, ANY CHEAPEST) path pattern, or in a COST: that predicate runs during the path search, once per "
      "search state, where a subquery per state is bounded by no budget line; write the test in the MATCH's WHERE "
      "or in a FILTER after the MATCH");
}

// Descends through groups to any depth, so one call finds an EXISTS buried in nested groups, in a
// WHERE or in a COST.
bool element_has_exists(const PathElement& element) {
  if (const auto* node = std::get_if<NodePattern>(&element.value)) {
    return node->where_condition && contains_exists(*node->where_condition);
  }
  if (const auto* edge = std::get_if<EdgePattern>(&element.value)) {
    return (edge->where_condition && contains_exists(*edge->where_condition)) ||
           (edge->cost && contains_exists(*edge->cost));
  }
  const auto& group = std::get<PathElement::Group>(element.value);
  return std::any_of(group.elements.begin(), group.elements.end(), element_has_exists);
}

// Flattens nested ANDs from left to right: (a AND b) AND c gives a, b, c. Any other expression
// stays whole, so an EXISTS under an OR is not separated from its alternatives.
void split_parsed_conjuncts(ParsedExpr expr, std::vector<ParsedExpr>& out) {
  if (auto* a = std::get_if<ParsedExpr::And>(&expr.node)) {
    split_parsed_conjuncts(std::move(*a->left), out);
    split_parsed_conjuncts(std::move(*a->right), out);
  } else {
    out.push_back(std::move(expr));
  }
}

// Rebuilds a left-leaning AND, so a, b, c becomes (a AND b) AND c. An empty list gives nothing,
// which callers store as having no condition at all.
std::optional<ParsedExpr> join_parsed_conjuncts(std::vector<ParsedExpr> conjuncts) {
  std::optional<ParsedExpr> joined;
  for (ParsedExpr& c : conjuncts) {
    if (!joined) {
      joined = std::move(c);
    } else {
      joined = ParsedExpr{ParsedExpr::And{Box<ParsedExpr>::make(std::move(*joined)), Box<ParsedExpr>::make(std::move(c))}};
    }
  }
  return joined;
}

// Moves the EXISTS conjuncts of an element's WHERE to the MATCH's list.
LangResult<void> hoist_exists_conjuncts(std::optional<ParsedExpr>& where, bool refuse,
                                        std::vector<ParsedExpr>& outer) {
  // Leaves before the refusal, so a WHERE without EXISTS is untouched even where `refuse` is set.
  if (!where || !contains_exists(*where)) return {};
  if (refuse) return std::unexpected(refuse_exists_in_search());
  std::vector<ParsedExpr> conjuncts;
  split_parsed_conjuncts(std::move(*where), conjuncts);
  std::vector<ParsedExpr> staying;
  // A conjunct moves whole: of n.a = 1 AND (n.b = 2 OR EXISTS { ... }), the first part stays on
  // the element and the entire OR goes to the outer list. Both lists keep the written order.
  for (ParsedExpr& c : conjuncts) (contains_exists(c) ? outer : staying).push_back(std::move(c));
  where = join_parsed_conjuncts(std::move(staying));
  return {};
}

// The EXISTS of `expr` that `out` holds no equal of; an EXISTS's body is
// not searched.
void collect_distinct_exists(const ParsedExpr& expr, std::vector<const ParsedExpr*>& out) {
  if (expr.as<ParsedExpr::Exists>()) {
    // Equality is by value, so two EXISTS written alike count as one. The pointers lead into the
    // caller's expression, which must neither move nor be destroyed while they are in use.
    if (std::none_of(out.begin(), out.end(), [&](const ParsedExpr* e) { return *e == expr; })) out.push_back(&expr);
    return;
  }
  for (const ParsedExpr* child : expr.children()) collect_distinct_exists(*child, out);
}

// A test when the conjunct is EXISTS { ... } or NOT EXISTS { ... }.
std::optional<ExistsParts::Test> exists_test(const ParsedExpr& conjunct) {
  if (const auto* e = conjunct.as<ParsedExpr::Exists>()) return ExistsParts::Test{*e->clauses, false};
  // Only a single NOT directly over the EXISTS qualifies. NOT (NOT EXISTS { ... }) finds another
  // NOT inside, gives nothing, and is left to the slot route.
  if (const auto* n = conjunct.as<ParsedExpr::Not>()) {
    if (const auto* e = n->expr->as<ParsedExpr::Exists>()) return ExistsParts::Test{*e->clauses, true};
  }
  return std::nullopt;
}

// Records the expression together with its new slot in exists_results, which is what ties the two,
// the slot having no name. The slot is not marked as bound here; callers do that once its apply
// stands among the items.
LangResult<uint16_t> bind_exists_slot(GqlPlanner& planner, const ParsedExpr& exists, uint16_t stage) {
  const uint16_t slot = LANG_TRY(planner.schema.bind(SlotEntry{
      GqlType::of(Tag::Bool), std::nullopt, BindingSite{BindingSite::Kind::Exists, stage, 0}, false}));
  planner.schema.exists_results.push_back(ExistsResult{exists, slot});
  return slot;
}

void expr_names_read(const ParsedExpr& expr, std::vector<std::string>& out) {
  if (const auto* n = expr.as<ParsedExpr::Name>()) out.push_back(n->name);
  if (const auto* p = expr.as<ParsedExpr::Property>()) out.push_back(p->variable);
  // Unlike collect_distinct_exists, this goes into nested bodies: an outer variable read two
  // levels down still limits how early the outermost test can run.
  if (const auto* e = expr.as<ParsedExpr::Exists>()) {
    for (std::string& name : names_read(*e->clauses)) out.push_back(std::move(name));
  }
  for (const ParsedExpr* child : expr.children()) expr_names_read(*child, out);
}

void element_names_read(const PathElement& element, std::vector<std::string>& out) {
  auto add = [&out](const std::optional<std::string>& variable, const std::optional<ParsedExpr>& where) {
    // A pattern's variable counts as read, since a body that writes (a) may mean the `a` already
    // bound outside it.
    if (variable) out.push_back(*variable);
    if (where) expr_names_read(*where, out);
  };
  if (const auto* node = std::get_if<NodePattern>(&element.value)) {
    add(node->variable, node->where_condition);
  } else if (const auto* edge = std::get_if<EdgePattern>(&element.value)) {
    add(edge->variable, edge->where_condition);
    if (edge->cost) expr_names_read(*edge->cost, out);
  } else {
    for (const PathElement& inner : std::get<PathElement::Group>(element.value).elements) {
      element_names_read(inner, out);
    }
  }
}

// Whether the item binds one of `slots` for the rows after it.
bool binds_any(const PlanItem& item, const std::vector<uint16_t>& slots) {
  auto holds = [&slots](uint16_t slot) { return holds_slot(slots, slot); };
  if (const auto* seed = item.as<SeedItem>()) return holds(seed->slot);
  if (const auto* expand = item.as<ExpandItem>()) {
    // With `into` set the far node was bound before this step, so the step binds at most its edge.
    return (expand->edge_slot && holds(*expand->edge_slot)) || (!expand->into && holds(expand->far_slot));
  }
  if (const auto* search = item.as<PathSearchItem>()) {
    const auto bound = pattern_slots(search->automaton);
    return std::any_of(bound.begin(), bound.end(), holds);
  }
  // Other items, a Filter among them, count as binding nothing, so they never push a test later.
  return false;
}

// Where a test of a body reading `names` stands among the MATCH's items.
size_t test_position(const GqlPlanner& planner, const std::vector<std::string>& names, size_t item_mark) {
  // Each name resolves to the first visible slot that carries it. Names the body introduces for
  // itself match no outer slot and drop out.
  std::vector<uint16_t> outer;
  for (const std::string& name : names) {
    for (size_t slot = 0; slot < planner.schema.slots.size(); ++slot) {
      const auto s = static_cast<uint16_t>(slot);
      if (planner.schema.slots[slot].name == name && planner.schema.visible(s)) {
        outer.push_back(s);
        break;
      }
    }
  }
  // Say item_mark is 2 and the items from there are a seed of a, an expand to b, a Filter and an
  // expand to c. A body reading b gets position 4, right after the expand at 3. A body reading
  // nothing this MATCH binds stays at 2, ahead of the MATCH's first item.
  size_t position = item_mark;
  for (size_t i = item_mark; i < planner.items.size(); ++i) {
    if (binds_any(planner.items[i], outer)) position = i + 1;
  }
  // Steps over the Filters that directly follow the binding item, so rows they drop never start
  // the subquery; in the example above the position becomes 5.
  if (position > item_mark) {
    while (position < planner.items.size() && planner.items[position].as<FilterItem>()) ++position;
  }
  return position;
}

// `slot` has meaning only with `into_slot`; tests pass 0. Slot applies pass `negated` as false,
// because a NOT around such an EXISTS remains in the expression that reads the slot.
PlanItem exists_apply(std::vector<PlanItem> inner, bool into_slot, bool negated, uint16_t slot) {
  return PlanItem{ExistsApplyItem{std::move(inner), into_slot, negated, slot}};
}

}  // namespace

bool match_has_exists(const GqlClause::Match& match) {
  if (match.where_condition && contains_exists(*match.where_condition)) return true;
  return std::any_of(match.patterns.begin(), match.patterns.end(), [](const PathPattern& p) {
    return std::any_of(p.elements.begin(), p.elements.end(), element_has_exists);
  });
}

LangResult<GqlClause::Match> split_match_exists(GqlPlanner& planner, const GqlClause::Match& match,
                                                const ExistsScope& scope, ExistsParts& parts) {
  // Works on a copy of the patterns, leaving `match` as it was. The WHERE starts empty and is
  // rebuilt from the conjuncts that stay.
  GqlClause::Match rewritten{match.patterns, std::nullopt, match.optional};
  std::vector<ParsedExpr> conjuncts;
  if (match.where_condition) split_parsed_conjuncts(*match.where_condition, conjuncts);
  for (PathPattern& pattern : rewritten.patterns) {
    // These prefixes choose among paths during the search. A test moved to the outer WHERE would
    // run after that choice and could drop the chosen path although another would have passed, so
    // hoisting is refused for them.
    const bool selective = pattern.prefix && (*pattern.prefix == PathPrefix::Any ||
                                              *pattern.prefix == PathPrefix::AnyShortest ||
                                              *pattern.prefix == PathPrefix::AnyCheapest);
    for (PathElement& element : pattern.elements) {
      if (auto* node = std::get_if<NodePattern>(&element.value)) {
        LANG_TRY_VOID(hoist_exists_conjuncts(node->where_condition, selective, conjuncts));
      } else if (auto* edge = std::get_if<EdgePattern>(&element.value)) {
        // A COST is a value the search adds up, not a condition, so it has no conjunct to hoist
        // and is refused whatever the prefix.
        if (edge->cost && contains_exists(*edge->cost)) return std::unexpected(refuse_exists_in_search());
        LANG_TRY_VOID(hoist_exists_conjuncts(edge->where_condition, selective || edge->quantifier.has_value(),
                                             conjuncts));
      } else if (element_has_exists(element)) {
        // Only a group is left here. Its elements are not hoisted from, so an EXISTS at any depth
        // inside it refuses the MATCH.
        return std::unexpected(refuse_exists_in_search());
      }
    }
  }
  std::vector<ParsedExpr> staying;
  for (ParsedExpr& conjunct : conjuncts) {
    if (auto test = exists_test(conjunct)) {
      parts.tests.push_back(std::move(*test));
      continue;
    }
    // Reached by conjuncts such as a.x = 1 OR EXISTS { ... }, where the result is one input to a
    // larger condition and needs a slot to be read from.
    std::vector<const ParsedExpr*> found;
    collect_distinct_exists(conjunct, found);
    for (const ParsedExpr* exists : found) {
      const uint16_t slot = LANG_TRY(bind_exists_slot(planner, *exists, scope.stage));
      parts.slots.push_back(ExistsParts::Slot{*exists->as<ParsedExpr::Exists>()->clauses, slot});
    }
    // Moved only after the loop, because `found` points into the conjunct.
    staying.push_back(std::move(conjunct));
  }
  rewritten.where_condition = join_parsed_conjuncts(std::move(staying));
  return rewritten;
}

LangResult<void> place_match_exists(GqlPlanner& planner, ExistsParts parts, size_t item_mark,
                                    const ExistsScope& scope) {
  struct Placement {
    size_t position = 0;
    PlanItem item;
  };
  // All bodies are planned before anything is inserted: the positions refer to the items as the
  // MATCH left them, and an early insertion would shift them.
  std::vector<Placement> placements;
  size_t slot_position = planner.items.size();
  // The mark guards against taking an earlier clause's Filter for this MATCH's own, and against
  // reading the back of an empty list. If the last of five items is the WHERE Filter, slot applies
  // go to index 4, so their slots are written before that Filter reads them.
  if (slot_position > item_mark) {
    const auto* last = planner.items.back().as<FilterItem>();
    if (last && last->origin == FilterOrigin::MatchWhere) --slot_position;
  }
  for (ExistsParts::Slot& s : parts.slots) {
    std::vector<PlanItem> inner = LANG_TRY(plan_exists_body(planner, s.body, scope));
    placements.push_back(Placement{slot_position, exists_apply(std::move(inner), true, false, s.slot)});
  }
  for (ExistsParts::Test& test : parts.tests) {
    const size_t position = test_position(planner, names_read(test.body), item_mark);
    std::vector<PlanItem> inner = LANG_TRY(plan_exists_body(planner, test.body, scope));
    placements.push_back(Placement{position, exists_apply(std::move(inner), false, test.negated, 0)});
  }
  // Stability matters for equal positions: slot applies stay ahead of tests, and each kind keeps
  // its order.
  std::stable_sort(placements.begin(), placements.end(),
                   [](const Placement& a, const Placement& b) { return a.position < b.position; });
  // Inserting from the back keeps the smaller positions valid. With positions 2 and 4, going
  // forwards would shift the item meant to follow the second insertion to index 5.
  for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
    planner.items.insert(planner.items.begin() + static_cast<std::ptrdiff_t>(it->position), std::move(it->item));
  }
  for (const ExistsParts::Slot& s : parts.slots) add_slot_once(planner.bound_slots, s.slot);
  return {};
}

LangResult<std::optional<ParsedExpr>> split_filter_exists(GqlPlanner& planner, const ParsedExpr& condition,
                                                          const ExistsScope& scope, ExistsParts& parts) {
  std::vector<ParsedExpr> conjuncts;
  split_parsed_conjuncts(condition, conjuncts);
  std::vector<ParsedExpr> staying;
  for (ParsedExpr& conjunct : conjuncts) {
    if (auto test = exists_test(conjunct)) {
      parts.tests.push_back(std::move(*test));
      continue;
    }
    const ParsedExpr* one = &conjunct;
    // A FILTER binds no variables, so no position has to be sought and the slot applies go
    // straight to the end of the items. The tests wait in `parts` for append_exists_tests.
    LANG_TRY_VOID(plan_exists_slots(planner, std::span(&one, 1), scope));
    staying.push_back(std::move(conjunct));
  }
  return join_parsed_conjuncts(std::move(staying));
}

LangResult<void> append_exists_tests(GqlPlanner& planner, std::vector<ExistsParts::Test> tests,
                                     const ExistsScope& scope) {
  // Tests run in written order, so a row dropped by one does not reach the body of the next.
  for (ExistsParts::Test& test : tests) {
    std::vector<PlanItem> inner = LANG_TRY(plan_exists_body(planner, test.body, scope));
    planner.items.push_back(exists_apply(std::move(inner), false, test.negated, 0));
  }
  return {};
}

LangResult<void> plan_exists_slots(GqlPlanner& planner, std::span<const ParsedExpr* const> exprs,
                                   const ExistsScope& scope) {
  std::vector<const ParsedExpr*> planned;
  for (const ParsedExpr* expr : exprs) {
    std::vector<const ParsedExpr*> found;
    collect_distinct_exists(*expr, found);
    for (const ParsedExpr* exists : found) {
      // `planned` spans all the expressions, so two of them holding an equal EXISTS share one slot
      // and its body runs once per row for both.
      if (std::any_of(planned.begin(), planned.end(), [&](const ParsedExpr* p) { return *p == *exists; })) continue;
      planned.push_back(exists);
      const uint16_t slot = LANG_TRY(bind_exists_slot(planner, *exists, scope.stage));
      std::vector<PlanItem> inner =
          LANG_TRY(plan_exists_body(planner, *exists->as<ParsedExpr::Exists>()->clauses, scope));
      planner.items.push_back(exists_apply(std::move(inner), true, false, slot));
      add_slot_once(planner.bound_slots, slot);
    }
  }
  return {};
}

LangResult<std::vector<PlanItem>> plan_exists_body(GqlPlanner& planner, std::span<const GqlClause> clauses,
                                                   const ExistsScope& scope) {
  if (std::any_of(clauses.begin(), clauses.end(),
                  [](const GqlClause& c) { return std::holds_alternative<GqlClause::Call>(c.value); })) {
    return std::unexpected(LangError::unsupported(
        "CALL inside an EXISTS body: an EXISTS asks only whether a row exists, so write the CALL's MATCH in the "
        "EXISTS body itself"));
  }
  // Whatever the planner gains beyond these three marks belongs to the body.
  const size_t slot_mark = planner.schema.slots.size();
  const size_t bound_mark = planner.bound_slots.size();
  const size_t item_mark = planner.items.size();
  const size_t outer_start = std::exchange(planner.pipeline_start, item_mark);
  auto planned = plan_match(planner, clauses, scope.stage, scope.pattern_counter, scope.notes);
  // Restored before the result is examined, so a failed body does not leave the outer pipeline
  // with the wrong start.
  planner.pipeline_start = outer_start;
  if (!planned) return std::unexpected(std::move(planned.error()));
  // With five outer items and three from the body, items 5 to 7 move to `inner` and the resize
  // drops their emptied places.
  std::vector<PlanItem> inner(std::make_move_iterator(planner.items.begin() + static_cast<std::ptrdiff_t>(item_mark)),
                              std::make_move_iterator(planner.items.end()));
  planner.items.resize(item_mark);
  // The slots keep their numbers, because the body's items refer to them. Listing them in
  // exists_local puts them out of scope instead: with a mark of 4 and six slots in all, these are
  // 4 and 5.
  for (size_t slot = slot_mark; slot < planner.schema.slots.size(); ++slot) {
    add_slot_once(planner.schema.exists_local, static_cast<uint16_t>(slot));
  }
  // Cutting back to the mark relies on bound_slots growing only at its end.
  planner.bound_slots.resize(bound_mark);
  return inner;
}

std::vector<std::string> names_read(std::span<const GqlClause> clauses) {
  std::vector<std::string> out;
  for (const GqlClause& clause : clauses) {
    if (const auto* match = std::get_if<GqlClause::Match>(&clause.value)) {
      for (const PathPattern& pattern : match->patterns) {
        if (pattern.variable) out.push_back(*pattern.variable);
        for (const PathElement& element : pattern.elements) element_names_read(element, out);
      }
      if (match->where_condition) expr_names_read(*match->where_condition, out);
    } else if (const auto* let = std::get_if<GqlClause::Let>(&clause.value)) {
      // Only the expressions are searched; the names a LET introduces are not collected, nor is
      // the variable of a FOR below.
      for (const GqlLetBinding& binding : let->bindings) expr_names_read(binding.expr, out);
    } else if (const auto* filter = std::get_if<GqlClause::Filter>(&clause.value)) {
      expr_names_read(filter->condition, out);
    } else if (const auto* f = std::get_if<GqlClause::For>(&clause.value)) {
      expr_names_read(f->list, out);
    } else {
      // A CALL is reachable although plan_exists_body refuses it, since place_match_exists
      // collects the names first. Its imports alone are taken.
      const auto& call = std::get<GqlClause::Call>(clause.value);
      out.insert(out.end(), call.imports.begin(), call.imports.end());
    }
  }
  return out;
}

}  // namespace dravino::lang::gql

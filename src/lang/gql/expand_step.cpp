/*
 * Turns one hop of a pattern into an ExpandItem and attaches the predicates that can run there.
 * The step first marks its edge and far node as bound, then splits the predicates against the
 * bound slots; those still lacking a slot go to `deferred` for the caller to carry on.
 */
#include "lang/gql/expand_step.h"

#include <algorithm>

#include "lang/gql/expr_walks.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

std::optional<uint32_t> filter_of(GqlPlanner& planner, std::vector<BoundExpr> conjuncts) {
  std::optional<BoundExpr> joined = conjoin_conditions(std::nullopt, std::move(conjuncts));
  // No conjuncts means no filter, and nothing is added to the plan.
  if (!joined) return std::nullopt;
  return GqlPlan::add_expression(planner, std::move(*joined));
}

// Walking a hop from its right end flips the direction: an edge written to the right is then
// Incoming.
runtime::EdgeDirection travel(EdgeDirection written, bool reversed) {
  switch (written) {
    case EdgeDirection::Right: return reversed ? runtime::EdgeDirection::Incoming : runtime::EdgeDirection::Outgoing;
    case EdgeDirection::Left: return reversed ? runtime::EdgeDirection::Outgoing : runtime::EdgeDirection::Incoming;
    case EdgeDirection::Either: break;
  }
  return runtime::EdgeDirection::Either;
}

}  // namespace

std::vector<BoundExpr> split_ready_predicates(std::span<const uint16_t> bound, std::vector<PlacedPredicate> predicates,
                                              std::vector<PlacedPredicate>& deferred) {
  std::vector<BoundExpr> ready;
  for (PlacedPredicate& p : predicates) {
    // With slots 0 and 2 bound, a predicate reading both is ready and one reading 0 and 3 is
    // deferred. One that reads nothing is ready at once.
    if (std::all_of(p.reads.begin(), p.reads.end(), [&](uint16_t slot) { return holds_slot(bound, slot); })) {
      ready.push_back(std::move(p.expr));
    } else {
      deferred.push_back(std::move(p));
    }
  }
  return ready;
}

LangResult<void> plan_expand_step(GqlPlanner& planner, uint16_t near_slot, PatternLink& hop, PatternNode& far,
                                  bool reversed, std::vector<PlacedPredicate>& deferred) {
  // Taking the list empties the hop's own, so no predicate is placed twice.
  std::vector<PlacedPredicate> edge_predicates =
      hop.predicates ? std::exchange(*hop.predicates, {}) : std::vector<PlacedPredicate>{};
  std::optional<uint16_t> edge_slot;
  std::optional<BoundExpr> same_edge;
  if (hop.slot && !holds_slot(planner.bound_slots, *hop.slot)) {
    edge_slot = hop.slot;
  } else if (hop.slot) {
    // The variable names an edge an earlier step walked: this step walks
    // another slot and keeps only that edge.
    SlotEntry entry{planner.schema.slots[*hop.slot].type, std::nullopt, hop.site, false};
    edge_slot = LANG_TRY(planner.schema.bind(std::move(entry)));
    same_edge = BoundExpr{BoundExpr::Compare{sql::CompareOp::Eq, Box<BoundExpr>::make(bound_slot(*edge_slot)),
                                             Box<BoundExpr>::make(bound_slot(*hop.slot))}};
  } else if (!edge_predicates.empty()) {
    // An unnamed edge gets a slot only because its predicates need one to read.
    edge_slot = LANG_TRY(planner.schema.bind(SlotEntry{GqlType::edge({}), std::nullopt, hop.site, false}));
  }

  ExpandItem expand;
  // Must be asked before the far slot is added below, after which the answer would always be true.
  expand.into = holds_slot(planner.bound_slots, far.slot);
  if (edge_slot) add_slot_once(planner.bound_slots, *edge_slot);
  add_slot_once(planner.bound_slots, far.slot);

  // The far node already counts as bound, so an edge predicate that also reads it can run in this
  // step.
  std::vector<BoundExpr> edge_ready = split_ready_predicates(planner.bound_slots, std::move(edge_predicates), deferred);
  if (same_edge) edge_ready.push_back(std::move(*same_edge));
  expand.edge_filter = filter_of(planner, std::move(edge_ready));
  expand.far_filter =
      filter_of(planner, split_ready_predicates(planner.bound_slots, std::exchange(far.predicates, {}), deferred));

  expand.near_slot = near_slot;
  expand.edge_slot = edge_slot;
  expand.far_slot = far.slot;
  expand.direction = travel(hop.direction, reversed);
  expand.edge_types = hop.edge_types;
  expand.edge_label_text = hop.type_text;
  expand.far_label_text = far.label_text;
  if (far.label_text) expand.far_labels = far.labels;
  planner.items.push_back(PlanItem{std::move(expand)});
  return {};
}

}  // namespace dravino::lang::gql

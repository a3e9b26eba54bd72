/*
 * Numbers and walks the steps of a compiled GQL plan and fills the planner's expression table.
 * Plan steps refer to expressions by index, so an index handed out here must stay valid as the
 * table grows. flatten_plan_items lays apply bodies inline behind their owner but leaves CALL
 * bodies and union branches closed; a caller that needs those descends itself, as
 * names_unresolved_edge_types does.
 */
#include "lang/gql/plan.h"

#include <algorithm>
#include <limits>

#include "core/kernel/fault.h"
#include "lang/gql/planner.h"
#include "lang/gql/sql_text.h"

namespace dravino::lang::gql {

namespace {

// Item tags by position in PlanItem's variant: the six operator items share 6.
constexpr uint8_t kItemTags[] = {0, 1, 2, 3, 4, 5, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10};
// The variant index of LetItem, from which operator sub-kinds count: SortItem has index 10, so its
// kind is 4. This and kItemTags follow the order of the alternatives, so reordering the variant
// means changing both.
constexpr size_t kFirstOperatorItem = 6;

}  // namespace

uint8_t PlanItem::tag() const { return kItemTags[item.index()]; }

std::optional<uint8_t> PlanItem::operator_kind() const {
  if (tag() != 6) return std::nullopt;
  return static_cast<uint8_t>(item.index() - kFirstOperatorItem);
}

uint32_t GqlPlan::add_expression(GqlPlanner& planner, BoundExpr expr) {
  kernel::check(planner.expressions.size() < std::numeric_limits<uint32_t>::max(),
                "a plan's expressions fit u32 indexes");
  const auto index = static_cast<uint32_t>(planner.expressions.size());
  // The text is rendered before the move below empties expr; both tables grow together, so one
  // index serves both.
  planner.expression_texts.push_back(expr_sql_text(expr, planner.schema.slot_names()));
  planner.expressions.push_back(std::move(expr));
  return index;
}

std::vector<uint16_t> pattern_slots(const runtime::PathAutomaton& automaton) {
  std::vector<uint16_t> slots;
  auto add = [&slots](std::optional<uint16_t> slot) {
    if (slot && std::find(slots.begin(), slots.end(), *slot) == slots.end()) slots.push_back(*slot);
  };
  for (const runtime::AutomatonPosition& position : automaton.positions) add(position.slot);
  for (const runtime::AutomatonLink& link : automaton.links) add(link.slot);
  add(automaton.path_slot);
  return slots;
}

namespace {

// The collected pointers refer into the caller's vectors and hold only while those are not resized
// or destroyed.
void flatten_into(std::span<const PlanItem> items, std::vector<const PlanItem*>& out) {
  for (const PlanItem& item : items) {
    out.push_back(&item);
    if (const auto* optional = item.as<OptionalApplyItem>()) flatten_into(optional->inner, out);
    if (const auto* exists = item.as<ExistsApplyItem>()) flatten_into(exists->inner, out);
  }
}

bool names_a_type(const EdgeTypeRefs& refs) {
  return refs && std::any_of(refs->begin(), refs->end(),
                             [](const EdgeTypeRef& r) { return std::holds_alternative<std::string>(r); });
}

}  // namespace

std::vector<const PlanItem*> flatten_plan_items(std::span<const PlanItem> items) {
  std::vector<const PlanItem*> out;
  flatten_into(items, out);
  return out;
}

bool names_unresolved_edge_types(std::span<const PlanItem> items) {
  for (const PlanItem* item : flatten_plan_items(items)) {
    if (const auto* expand = item->as<ExpandItem>(); expand && names_a_type(expand->edge_types)) return true;
    if (const auto* reach = item->as<ReachItem>(); reach && names_a_type(reach->edge_types)) return true;
    if (const auto* search = item->as<PathSearchItem>()) {
      if (std::any_of(search->link_edge_types.begin(), search->link_edge_types.end(), names_a_type)) return true;
    }
    // Flattening has already brought in the OptionalApply and ExistsApply bodies; CALL bodies and
    // union branches need this recursion.
    if (const auto* call = item->as<CallApplyItem>(); call && names_unresolved_edge_types(call->inner)) return true;
    if (const auto* u = item->as<UnionItem>()) {
      for (const UnionBranch& branch : u->branches) {
        if (names_unresolved_edge_types(branch.items)) return true;
      }
    }
  }
  return false;
}

}  // namespace dravino::lang::gql

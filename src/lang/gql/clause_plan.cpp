/*
 * Plans clauses against one shared GqlPlanner, whose schema, item list and bound slots they extend
 * in place. LET and FOR check and type their expressions against the schema as it stands, store
 * them in the plan by index, and only then bind the new slots and append an item. CALL compiles
 * its body on the same planner, then cuts the items the body produced off the tail and wraps them
 * in a single item. That relies on slots and items being appended at the end, so that the sizes
 * taken before the body mark where its part begins.
 */
#include "lang/gql/clause_plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "lang/gql/binder.h"
#include "lang/gql/expr_walks.h"
#include "lang/gql/lineage.h"
#include "lang/gql/match_plan.h"
#include "lang/gql/parameters.h"
#include "lang/gql/render.h"
#include "lang/gql/stage_compile.h"
#include "lang/gql/typing.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;

// The first visible slot named `name`.
std::optional<uint16_t> visible_slot(const StageSchema& schema, std::string_view name) {
  // A slot with the right name may no longer be visible, so the scan goes on past it instead of
  // stopping at the first name match.
  for (size_t slot = 0; slot < schema.slots.size(); ++slot) {
    if (schema.slots[slot].name == name && schema.visible(static_cast<uint16_t>(slot))) {
      return static_cast<uint16_t>(slot);
    }
  }
  return std::nullopt;
}

// Paths count as elements here too; plan_for uses this to bind such loop variables as not
// nullable.
bool is_element(Tag tag) { return tag == Tag::Node || tag == Tag::Edge || tag == Tag::Path; }

}  // namespace

// Works in three passes: refuse reads between bindings, check and type each expression, then bind
// the slots. Binding comes last because a slot bound earlier would be in scope for the expressions
// after it.
LangResult<void> plan_let(GqlPlanner& planner, const GqlClause::Let& let, uint16_t stage) {
  for (const GqlLetBinding& binding : let.bindings) {
    const std::vector<std::string> reads = variable_names(binding.expr);
    for (const GqlLetBinding& other : let.bindings) {
      // A name that was already visible is no conflict, since the read then means the earlier
      // variable. With no earlier `a`, `LET a = 1, b = a` is refused; with one, `b` takes its old
      // value. A binding that reads its own name is left to the scope check below.
      if (other.name == binding.name || visible_slot(planner.schema, other.name)) continue;
      if (std::find(reads.begin(), reads.end(), other.name) != reads.end()) {
        return std::unexpected(LangError::sql(
            fmt::format("`{0}` reads `{1}`, which the same LET assigns: every expression of one LET reads the scope "
                        "before it; write a second LET (`LET {1} = ... LET {0} = ...`)",
                        binding.name, other.name),
            "42703"));
      }
    }
  }
  struct Typed {
    BoundExpr expr;
    GqlType type;
    bool nullable = false;
  };
  // Kept in the order of let.bindings, because the last pass pairs the two by index.
  std::vector<Typed> typed;
  for (const GqlLetBinding& binding : let.bindings) {
    BoundExpr bound = LANG_TRY(
        check_expression_scope(planner, binding.expr, ScopeMode::Value, std::nullopt, AggregatePosition::Horizontal));
    GqlType type = LANG_TRY(static_type(planner, bound));
    // Has to be worked out here, while the expression and its type are still intact; the next line
    // moves both away.
    const bool nullable = expression_nullable(planner.schema.slots, bound, type);
    typed.push_back(Typed{std::move(bound), std::move(type), nullable});
  }
  LetItem item;
  for (size_t i = 0; i < typed.size(); ++i) {
    // Lineage is read from the expression, so it must be taken before the expression is moved into
    // the plan.
    std::optional<Lineage> lineage = column_lineage(planner.schema.lineage, typed[i].expr);
    const uint32_t index = GqlPlan::add_expression(planner, std::move(typed[i].expr));
    const uint16_t slot = LANG_TRY(planner.schema.bind(SlotEntry{std::move(typed[i].type), let.bindings[i].name,
                                                                 {BindingSite::Kind::Let, stage, 0}, typed[i].nullable}));
    if (lineage) forget_slot(planner.schema, slot, std::move(*lineage));
    add_slot_once(planner.bound_slots, slot);
    item.bindings.emplace_back(slot, index);
  }
  planner.items.push_back(PlanItem{std::move(item)});
  return {};
}

// Settles the element type first, then binds one slot for the loop variable. The list is checked
// before that slot exists, so the list expression cannot read the variable it feeds.
LangResult<void> plan_for(GqlPlanner& planner, const GqlClause::For& for_clause, uint16_t stage) {
  BoundExpr list =
      LANG_TRY(check_expression_scope(planner, for_clause.list, ScopeMode::Value, std::nullopt, AggregatePosition::None));
  GqlType element;
  // A bare parameter has no type of its own yet, so its use as a list is recorded and the element
  // keeps the default GqlType. The index counts from 0 and the text from 1: index 0 is reported as
  // `$1`.
  if (const auto* parameter = list.as<BoundExpr::Parameter>()) {
    LANG_TRY_VOID(record_parameter_type(
        planner, parameter->index,
        ParameterUse{ParameterUse::Typed{fmt::format("FOR {} IN ${}", for_clause.name, parameter->index + 1),
                                         GqlType::list_of(GqlType{})}}));
  } else {
    const GqlType type = LANG_TRY(static_type(planner, list));
    if (type.tag() == Tag::List) {
      // An Unknown type passes, leaving the element type at its default; a type known to be
      // something other than a list is refused with 42804.
      element = type.element();
    } else if (type.tag() != Tag::Unknown) {
      const std::string text = gql_expr_text(for_clause.list);
      return std::unexpected(LangError::sql(
          fmt::format("FOR {} IN {}: {} is {}, not a list", for_clause.name, text, text, type.sql_name()), "42804"));
    }
  }
  // Read before `element` is moved into the slot entry. An element whose type is not known counts
  // as nullable.
  const bool nullable = !is_element(element.tag());
  const uint32_t index = GqlPlan::add_expression(planner, std::move(list));
  const uint16_t slot = LANG_TRY(
      planner.schema.bind(SlotEntry{std::move(element), for_clause.name, {BindingSite::Kind::For, stage, 0}, nullable}));
  add_slot_once(planner.bound_slots, slot);
  planner.items.push_back(PlanItem{UnnestItem{index, slot}});
  return {};
}

// Imports are resolved first, then the outer scope is narrowed to them, the body is planned on the
// shared planner, and its items are lifted out into a CallApplyItem. Last, the body's columns are
// bound as new slots of the outer row.
LangResult<void> plan_call(GqlPlanner& planner, const GqlClause::Call& call, const ExistsScope& scope) {
  std::vector<uint16_t> imports;
  for (const std::string& name : call.imports) {
    const std::optional<uint16_t> slot = visible_slot(planner.schema, name);
    if (!slot) {
      return std::unexpected(
          LangError::sql(fmt::format("CALL imports `{}`, which is not bound before the CALL", name), "42703"));
    }
    // The imports are only tested for membership later on, so a name listed twice changes nothing.
    imports.push_back(*slot);
  }
  const size_t slot_mark = planner.schema.slots.size();
  const size_t hidden_mark = planner.schema.exists_local.size();
  const size_t item_mark = planner.items.size();
  const size_t bound_mark = planner.bound_slots.size();
  // Named slots that are not imported are put in exists_local while the body is planned; the later
  // resize to hidden_mark takes them out again. Unnamed slots are left alone.
  for (size_t slot = 0; slot < slot_mark; ++slot) {
    const auto s = static_cast<uint16_t>(slot);
    if (planner.schema.slots[slot].name && !holds_slot(imports, s)) add_slot_once(planner.schema.exists_local, s);
  }

  const GqlStage& body = *call.body;
  // Makes the body's pipeline begin at its own first item rather than at that of the surrounding
  // stage.
  const size_t outer_start = std::exchange(planner.pipeline_start, item_mark);
  // The lambda gathers the steps that can fail, so pipeline_start is put back on the error path as
  // well. The order matters: the EXISTS of the RETURN are planned after the body's clauses have
  // bound their variables and before the RETURN is compiled.
  LangResult<StageOutput> compiled = [&]() -> LangResult<StageOutput> {
    LANG_TRY_VOID(plan_match(planner, body.clauses, scope.stage, scope.pattern_counter, scope.notes));
    LANG_TRY_VOID(plan_return_exists(planner, body.ret, scope));
    return compile_stage(planner, body.ret, scope.stage, StageReader::AfterCall);
  }();
  planner.pipeline_start = outer_start;
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  StageOutput& output = *compiled;

  // The body's rows are exactly its returned columns.
  const size_t n = output.returned_names.size();
  const size_t w = output.next.slots.size();
  if (auto* project = std::get_if<ProjectItem>(&planner.items[output.project_position].item)) {
    project->width = static_cast<uint16_t>(w);
  }
  // The compiled stage may carry more slots than it returns. With 2 returned names and 3 slots,
  // the projection is set to width 3 and a second one keeps slots 0 and 1.
  if (w != n) {
    // The trim expressions index the body's output row, so that schema stands in while they are
    // added. It is copied, not moved, because the loop over the output columns still reads
    // output.next.
    StageSchema outer = std::exchange(planner.schema, output.next);
    ProjectItem trim;
    for (size_t i = 0; i < n; ++i) {
      trim.expressions.push_back(GqlPlan::add_expression(planner, bound_slot(static_cast<uint16_t>(i))));
    }
    trim.width = static_cast<uint16_t>(n);
    planner.schema = std::move(outer);
    planner.items.push_back(PlanItem{std::move(trim)});
  }
  // Everything from item_mark on belongs to the body, including the trim just added; it moves into
  // the apply item, and the outer list shrinks back to its former length.
  std::vector<PlanItem> inner(std::make_move_iterator(planner.items.begin() + static_cast<std::ptrdiff_t>(item_mark)),
                              std::make_move_iterator(planner.items.end()));
  planner.items.resize(item_mark);

  // What an EXISTS inside the body bound stays its local; the rest is the
  // CALL body's own.
  const std::vector<uint16_t> body_hidden(planner.schema.exists_local.begin() + static_cast<std::ptrdiff_t>(hidden_mark),
                                          planner.schema.exists_local.end());
  planner.schema.exists_local.resize(hidden_mark);
  // The body's slots keep their numbers but leave the outer scope. If the body bound slot 3 in a
  // pattern and slot 4 inside an EXISTS, both end up in exists_local, and only 3 in call_local.
  for (size_t slot = slot_mark; slot < planner.schema.slots.size(); ++slot) {
    const auto s = static_cast<uint16_t>(slot);
    add_slot_once(planner.schema.exists_local, s);
    if (!holds_slot(body_hidden, s)) add_slot_once(planner.schema.call_local, s);
  }
  planner.bound_slots.resize(bound_mark);
  CallApplyItem apply{std::move(inner), std::move(output.projected_names), {}};
  // The first n slots of the body's output are its returned columns. Each gets a fresh outer slot
  // with the same name, type and nullability, and output_slots lists them in column order.
  for (size_t i = 0; i < n; ++i) {
    const SlotEntry& column = output.next.slots[i];
    const uint16_t slot = LANG_TRY(planner.schema.bind(
        SlotEntry{column.type, column.name, {BindingSite::Kind::Call, scope.stage, 0}, column.nullable}));
    add_slot_once(planner.bound_slots, slot);
    apply.output_slots.push_back(slot);
  }
  planner.items.push_back(PlanItem{std::move(apply)});
  return {};
}

// Collects pointers to whole expressions that contain an EXISTS, not to the EXISTS themselves.
// They point into `ret`, which must therefore stay in place while plan_exists_slots runs. With
// none found, the planner is left untouched.
LangResult<void> plan_return_exists(GqlPlanner& planner, const ReturnClause& ret, const ExistsScope& scope) {
  std::vector<const ParsedExpr*> holding;
  for (const OutputItem& item : ret.items) {
    if (contains_exists(item.expr)) holding.push_back(&item.expr);
  }
  if (ret.group_by) {
    for (const ParsedExpr& key : *ret.group_by) {
      if (contains_exists(key)) holding.push_back(&key);
    }
  }
  for (const GqlOrderKey& key : ret.order_by) {
    if (contains_exists(key.expr)) holding.push_back(&key.expr);
  }
  if (holding.empty()) return {};
  return plan_exists_slots(planner, holding, scope);
}

}  // namespace dravino::lang::gql

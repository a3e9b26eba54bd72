/*
 * Compiles the grouping step of a stage, from parsed columns to one Aggregate item and, if asked
 * for, a Filter after it. Keys and aggregate arguments are bound against the incoming row, and
 * each result gets a slot in two parallel schemas: `post`, which becomes the planner's schema, and
 * `naming`, which serves rendering. Substitutions record which parsed expression each slot stands
 * for, so that HAVING and the columns can find it. The caller has to put `saved` back into the
 * planner once it has finished with the aggregated row.
 */
#include "lang/gql/stage_aggregate.h"

#include <fmt/format.h>

#include "lang/gql/expr_walks.h"
#include "lang/gql/kind_checks.h"
#include "lang/gql/op_names.h"
#include "lang/gql/render.h"
#include "lang/gql/seed_probes.h"
#include "lang/gql/typing.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;
using Function = runtime::AggregateSpec::Function;

// Binds the slot in the naming schema under `text`, unnamed when a visible
// slot already holds that text.
LangResult<void> bind_naming_slot(StageSchema& naming, std::string text, GqlType type, BindingSite site,
                                  bool nullable) {
  bool taken = false;
  // Hidden slots do not count, so a name held only by a slot that is no longer visible can be used
  // again.
  for (size_t slot = 0; slot < naming.slots.size(); ++slot) {
    if (naming.slots[slot].name == text && naming.visible(static_cast<uint16_t>(slot))) taken = true;
  }
  // A slot is bound even when the name is taken; skipping it would shift the later ones and
  // `naming` would no longer match `post` slot for slot.
  LANG_TRY(naming.bind(SlotEntry{std::move(type), taken ? std::nullopt : std::optional(std::move(text)), site, nullable}));
  return {};
}

// A missing argument decides for COUNT(*) before the function is looked at. ARRAY_AGG leaves the
// switch and is returned at the end.
Function spec_function(const ParsedExpr::Aggregate& a) {
  if (!a.arg) return Function::CountStar;
  switch (a.function) {
    case GqlAggregate::Count: return Function::Count;
    case GqlAggregate::Sum: return Function::Sum;
    case GqlAggregate::Avg: return Function::Avg;
    case GqlAggregate::Min: return Function::Min;
    case GqlAggregate::Max: return Function::Max;
    case GqlAggregate::ArrayAgg: break;
  }
  return Function::ArrayAgg;
}

std::vector<ParsedExpr> grouping_keys(std::span<const StageColumn> columns, size_t returned,
                                      const std::optional<std::vector<ParsedExpr>>& group_by) {
  std::vector<ParsedExpr> keys;
  auto add = [&](const ParsedExpr& key) {
    // Equal keys collapse into the first one: `RETURN a, a, COUNT(*)` groups by one key, and both
    // columns later read its slot.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  // A list that is present but empty takes this branch and yields no keys, while an absent list
  // derives them from the columns.
  if (group_by) {
    for (const ParsedExpr& key : *group_by) add(key);
  } else {
    for (size_t i = 0; i < returned; ++i) {
      if (!columns[i].expr.has_aggregate()) add(columns[i].expr);
    }
  }
  return keys;
}

}  // namespace

LangResult<AggregatedStage> aggregate_stage(GqlPlanner& planner, std::span<const StageColumn> columns,
                                            size_t returned, const std::optional<std::vector<ParsedExpr>>& group_by,
                                            const ParsedExpr* having, uint16_t stage) {
  if (group_by) {
    for (const ParsedExpr& key : *group_by) {
      if (key.has_aggregate()) {
        return std::unexpected(
            LangError::unsupported(fmt::format("GROUP BY {}: a grouping key holds no aggregate", gql_expr_text(key))));
      }
    }
  }
  const std::vector<ParsedExpr> keys = grouping_keys(columns, returned, group_by);
  // These point into `columns` and `having`, which must stay in place until the aggregates are
  // folded below.
  std::vector<const ParsedExpr*> aggregates;
  for (const StageColumn& column : columns) collect_aggregates(column.expr, aggregates);
  if (having) collect_aggregates(*having, aggregates);

  AggregatedStage out;
  StageSchema post;
  AggregateItem item;
  const BindingSite site{BindingSite::Kind::Grouping, stage, 0};
  for (const ParsedExpr& key : keys) {
    // The planner still holds the incoming schema here, so keys read the variables of the rows
    // being grouped.
    BoundExpr bound =
        LANG_TRY(check_expression_scope(planner, key, ScopeMode::Value, std::nullopt, AggregatePosition::None));
    GqlType type = LANG_TRY(static_type(planner, bound));
    const bool nullable = expression_nullable(planner.schema.slots, bound, type);
    const uint32_t index = GqlPlan::add_expression(planner, std::move(bound));
    // This is a reference into the planner's table, so it is used up before another expression is
    // added.
    const std::string& text = planner.expression_texts[index];
    // A key that is a bare variable keeps its name in the aggregated row. Another key, such as
    // `n.age`, stays unnamed there and is reached through its substitution.
    const auto* variable = key.as<ParsedExpr::Name>();
    const uint16_t slot = LANG_TRY(post.bind(
        SlotEntry{type, variable ? std::optional(variable->name) : std::nullopt, site, nullable}));
    LANG_TRY_VOID(bind_naming_slot(out.naming, text, std::move(type), site, nullable));
    item.key_texts.push_back(text);
    item.keys.push_back(index);
    out.substitutions.push_back(GroupSubstitution{key, slot});
  }
  for (const ParsedExpr* aggregate : aggregates) {
    const auto& a = *aggregate->as<ParsedExpr::Aggregate>();
    runtime::AggregateSpec spec;
    spec.function = spec_function(a);
    spec.distinct = a.distinct;
    // These are the values for COUNT(*), which skips the block below and so gets neither an
    // element type nor an argument.
    GqlType result = GqlType::of(Tag::Int);
    std::string text = "COUNT(*)";
    if (a.arg) {
      const ParsedExpr& arg = **a.arg;
      BoundExpr bound =
          LANG_TRY(check_expression_scope(planner, arg, ScopeMode::Value, std::nullopt, AggregatePosition::None));
      GqlType type = LANG_TRY(static_type(planner, bound));
      const std::string arg_text = gql_expr_text(arg);
      if ((a.function == GqlAggregate::Sum || a.function == GqlAggregate::Avg) && type.tag() == Tag::List) {
        return std::unexpected(LangError::sql(
            fmt::format("{0}({1}): `{1}` is a list, and an aggregate in a RETURN folds rows, never a list's "
                        "elements; fold the list per row in a LET first (`LET total = {0}({1})`)",
                        aggregate_name(a.function), arg_text),
            "42804"));
      }
      result = LANG_TRY(refuse_element_aggregate(a.function, type, arg_text));
      spec.element = type;
      spec.argument = GqlPlan::add_expression(planner, std::move(bound));
      text = fmt::format("{}({}{})", aggregate_name(a.function), a.distinct ? "DISTINCT " : "",
                         planner.expression_texts[spec.argument]);
    }
    const bool counts = spec.function == Function::Count || spec.function == Function::CountStar;
    // Counts are never NULL. ARRAY_AGG can be NULL only without keys, when the single group may
    // have no rows; a group formed by a key has at least one. The other functions are taken as
    // nullable either way.
    const bool nullable = !counts && (spec.function != Function::ArrayAgg || keys.empty());
    const uint16_t slot = LANG_TRY(post.bind(SlotEntry{result, std::nullopt, site, nullable}));
    LANG_TRY_VOID(bind_naming_slot(out.naming, text, std::move(result), site, nullable));
    // The line is labelled by the first column that is exactly this aggregate. With one key,
    // `COUNT(*) AS n` gives `n := COUNT(*)`; if the count stands only in HAVING, the label is its
    // slot, `#1 := COUNT(*)`.
    std::string label = fmt::format("#{}", slot);
    for (const StageColumn& column : columns) {
      if (column.expr == *aggregate) {
        if (column.name) label = *column.name;
        break;
      }
    }
    item.aggregate_lines.push_back(fmt::format("{} := {}", label, text));
    item.aggregates.push_back(std::move(spec));
    out.substitutions.push_back(GroupSubstitution{*aggregate, slot});
  }
  item.width = static_cast<uint16_t>(post.slots.size());
  // The item goes in before HAVING is bound, so that the filter lands after it and tests whole
  // groups.
  planner.items.push_back(PlanItem{std::move(item)});
  out.saved = std::exchange(planner.schema, std::move(post));
  if (having) {
    // With the substitutions, `COUNT(*)` in HAVING reads the slot folded above instead of being
    // computed again.
    BoundExpr bound = LANG_TRY(check_expression_scope(planner, *having, ScopeMode::Condition,
                                                      std::span<const GroupSubstitution>(out.substitutions),
                                                      AggregatePosition::None));
    std::vector<BoundExpr> conjuncts;
    conjuncts.push_back(std::move(bound));
    push_leftover_filter(planner, std::move(conjuncts), FilterOrigin::Having);
  }
  return out;
}

}  // namespace dravino::lang::gql

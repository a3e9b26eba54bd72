/*
 * Compiles one RETURN clause into the plan items that end a stage, in the order Aggregate, HAVING
 * filter, Project, Distinct, Sort, Page, leaving out those not asked for. It also builds the
 * schema that the next stage starts from. The planner's schema is the shared state that steers
 * name lookup and rendering: it is swapped for the aggregated row, for that row's naming schema
 * and for the next stage's schema in turn, and each swap has to be undone before the following
 * step. Column positions tie the parts together, since returned columns come first, hidden sort
 * columns follow, and slots are numbered alike.
 */
#include "lang/gql/stage_compile.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "lang/gql/binder.h"
#include "lang/gql/expr_walks.h"
#include "lang/gql/kind_checks.h"
#include "lang/gql/lineage.h"
#include "lang/gql/op_names.h"
#include "lang/gql/render.h"
#include "lang/gql/stage_aggregate.h"
#include "lang/gql/typing.h"
#include "lang/gql/vector_order.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;
using E = ParsedExpr;

std::string_view reader_text(StageReader reader) {
  switch (reader) {
    case StageReader::NextStage: return "the next stage";
    case StageReader::OuterSelect: return "the outer SELECT";
    case StageReader::AfterCall: return "the statements after the CALL";
    // The empty text is never printed, because column_names builds its messages only when there is
    // a reader.
    case StageReader::Nobody: break;
  }
  return "";
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is an unsigned char because tolower is undefined for a negative value, which a
  // plain char outside ASCII can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The name PostgreSQL gives an unaliased column of this kind; none for the
// kinds it names otherwise.
std::optional<std::string> postgres_default_name(const ParsedExpr& expr) {
  return std::visit(
      Overloaded{[](const E::Case&) -> std::optional<std::string> { return "case"; },
                 [](const E::Cast& c) -> std::optional<std::string> {
                   // The cast target is used directly as an index, so the names must stand in the
                   // order of the enum, and a new target needs an entry here.
                   constexpr const char* kNames[] = {"text", "int8", "float8", "bool", "jsonb", "date", "timestamptz"};
                   return kNames[static_cast<size_t>(c.target)];
                 },
                 [](const E::Coalesce&) -> std::optional<std::string> { return "coalesce"; },
                 [](const E::NullIf&) -> std::optional<std::string> { return "nullif"; },
                 [](const E::Scalar& s) -> std::optional<std::string> { return lower(s.function.name()); },
                 [](const E::Aggregate& a) -> std::optional<std::string> { return lower(aggregate_name(a.function)); },
                 [](const E::Element& e) -> std::optional<std::string> { return lower(e.function.name()); },
                 [](const auto&) -> std::optional<std::string> { return std::nullopt; }},
      expr.node);
}

// The names of the returned columns, checked for the stage's reader.
LangResult<std::vector<std::string>> column_names(std::span<const OutputItem> items, uint16_t stage,
                                                  StageReader reader, bool postgres_names) {
  std::vector<std::string> names;
  for (const OutputItem& item : items) {
    const auto* variable = item.expr.as<E::Name>();
    const auto* property = item.expr.as<E::Property>();
    std::optional<std::string> pg = postgres_names && !item.name ? postgres_default_name(item.expr) : std::nullopt;
    // An alias wins, then the PostgreSQL name if wanted, then the variable or property name.
    // `n.age` is thus called `age`, and `n.age + 1` without an alias is called `?column?`.
    std::string name = item.name ? *item.name
                       : pg      ? *pg
                       : variable ? variable->name
                       : property ? property->property
                                  : std::string("?column?");
    if (reader != StageReader::Nobody) {
      // A default name such as `coalesce` does not satisfy a reader: the test looks for an alias,
      // a variable or a property, not at the name chosen above.
      if (!item.name && !variable && !property) {
        const std::string text = gql_expr_text(item.expr);
        return std::unexpected(LangError::unsupported(fmt::format(
            "stage {} returns `{}` without a name: a column {} reads is named, `{} AS name`", stage, text,
            reader_text(reader), text)));
      }
      // The search covers the names already accepted, so the second of two equal names is the one
      // refused. Without a reader, duplicates are allowed.
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        return std::unexpected(LangError::unsupported(
            fmt::format("stage {} returns two columns named `{}`: {} names each column once; alias one (`AS "
                        "other_name`)",
                        stage, name, reader_text(reader))));
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

// Where a sort key's value comes from: the returned row, or a hidden column.
struct SortMarker {
  // A position in the stage's columns. Despite its name it can also be a returned column, when the
  // key is written exactly like that item; empty means that the key is bound by name against the
  // returned row.
  std::optional<size_t> hidden;
};

// The SQL refusal of an element column, or of a list that holds elements or
// lists, where SQL receives the column.
LangResult<void> check_sql_column(const GqlType& type, const std::string& name) {
  auto element_kind = [](Tag tag) -> std::optional<ElementKind> {
    if (tag == Tag::Node) return ElementKind::Node;
    if (tag == Tag::Edge) return ElementKind::Edge;
    if (tag == Tag::Path) return ElementKind::Path;
    return std::nullopt;
  };
  if (auto kind = element_kind(type.tag())) return std::unexpected(refuse_element_column(*kind, name, "is"));
  // From here on the column is a list, so asking for its element type is valid. Only one level is
  // looked into: a list of lists is refused whatever it holds.
  if (type.tag() != Tag::List) return {};
  if (auto kind = element_kind(type.element().tag())) {
    return std::unexpected(refuse_element_column(*kind, name, "holds"));
  }
  if (type.element().tag() == Tag::List) {
    return std::unexpected(LangError::unsupported(
        fmt::format("`{}` is a list of lists, which a PostgreSQL array (rectangular) does not carry; unnest it with "
                    "FOR in a stage before",
                    name)));
  }
  return {};
}

LangResult<void> check_sort_type(const GqlType& type, const std::string& key) {
  // Node, edge, path and list are refused; other types pass, including one that is not known at
  // planning time.
  const Tag tag = type.tag();
  if (tag == Tag::Node || tag == Tag::Edge || tag == Tag::Path) {
    return std::unexpected(LangError::unsupported(
        fmt::format("ORDER BY {0}: `{0}` is {1}, which has no meaningful order; order by one of its properties, "
                    "such as `{0}._key`, or by `ELEMENT_ID({0})`",
                    key, GqlType::describe(tag))));
  }
  if (tag == Tag::List) {
    return std::unexpected(
        LangError::unsupported(fmt::format("ORDER BY {0}: `{0}` is a list, which has no order; order by a scalar", key)));
  }
  return {};
}

bool names_only_returned(const ParsedExpr& key, std::span<const std::string> returned) {
  // A key that reads no variable at all, such as a constant or a parameter, passes the loop and
  // counts as answered by the returned row.
  for (const std::string& name : variable_names(key)) {
    if (std::find(returned.begin(), returned.end(), name) == returned.end()) return false;
  }
  return true;
}

// The returned column whose item is written as `key`, other than a bare
// variable (which the key reads as the column anyway).
std::optional<size_t> item_written_as(std::span<const OutputItem> items, const ParsedExpr& key) {
  for (size_t i = 0; i < items.size(); ++i) {
    // The comparison is on the parsed form, and the first equal item wins.
    if (!items[i].expr.as<E::Name>() && items[i].expr == key) return i;
  }
  return std::nullopt;
}

// The first property read, depth first, of a column that holds a plain
// value rather than an element: the read is NULL for every row.
const BoundExpr::NodeProperty* property_of_value(const BoundExpr& expr, const StageSchema& schema) {
  if (const auto* read = expr.as<BoundExpr::NodeProperty>()) {
    const Tag tag = schema.slots[read->slot].type.tag();
    // Slots of type Node, List or Unknown are let through, as a property read on them is not known
    // to be NULL. The walk then goes on into the children, so a read nested in a larger key, as in
    // `x.a + 1`, is found too.
    if (tag != Tag::Unknown && tag != Tag::Node && tag != Tag::List) return read;
  }
  for (const BoundExpr* child : expr.children()) {
    if (const auto* read = property_of_value(*child, schema)) return read;
  }
  return nullptr;
}

}  // namespace

// On success the planner's schema is again the one the stage began with; installing `next` from
// the result is left to the caller. The output keeps two lists of names: `returned_names` has only
// the returned columns, while `projected_names` also has an empty entry for each hidden one.
LangResult<StageOutput> compile_stage(GqlPlanner& planner, const ReturnClause& ret, uint16_t stage,
                                      StageReader reader, bool postgres_names, const ParsedExpr* having) {
  // 1. The items, `*` as every visible named variable.
  std::vector<OutputItem> star_items;
  if (ret.star) {
    for (size_t slot = 0; slot < planner.schema.slots.size(); ++slot) {
      const auto& name = planner.schema.slots[slot].name;
      if (name && planner.schema.visible(static_cast<uint16_t>(slot))) {
        // No alias is set, so column_names takes the name from the variable itself.
        star_items.push_back(OutputItem{ParsedExpr{E::Name{*name}}, std::nullopt});
      }
    }
  }
  // For `*` this is a view of `star_items`, which must therefore not change from here on.
  const std::span<const OutputItem> items = ret.star ? std::span<const OutputItem>(star_items) : ret.items;

  // 2 and 3. Named returned columns, then a hidden column per sort key they
  // cannot answer.
  const std::vector<std::string> returned = LANG_TRY(column_names(items, stage, reader, postgres_names));
  std::vector<StageColumn> columns;
  for (size_t i = 0; i < items.size(); ++i) columns.push_back(StageColumn{items[i].expr, returned[i]});
  std::vector<SortMarker> markers;
  for (const GqlOrderKey& key : ret.order_by) {
    // An aggregate or an EXISTS cannot be worked out from the returned row, so such a key needs a
    // column of its own even if all its names are returned.
    if (!key.expr.has_aggregate() && !contains_exists(key.expr) && names_only_returned(key.expr, returned)) {
      // Written as a returned item, the key is that column, also where an
      // alias hides the variable it reads (`RETURN y.name AS y ORDER BY
      // y.name`), which the returned row alone would read as NULL.
      markers.push_back(SortMarker{item_written_as(items, key.expr)});
      continue;
    }
    if (ret.distinct) {
      return std::unexpected(LangError::unsupported(
          fmt::format("ORDER BY {}: under RETURN DISTINCT a sort key is a returned column, since DISTINCT compares "
                      "whole returned rows (as SQL's SELECT DISTINCT)",
                      gql_expr_text(key.expr))));
    }
    // The marker is taken before the push, so it is the position of the new column: with two
    // returned columns the first hidden one is 2.
    markers.push_back(SortMarker{columns.size()});
    columns.push_back(StageColumn{key.expr, std::nullopt});
  }

  // 4. Aggregation.
  const bool aggregates = ret.group_by || std::any_of(columns.begin(), columns.end(), [](const StageColumn& c) {
                            return c.expr.has_aggregate();
                          });
  std::optional<AggregatedStage> aggregated;
  if (aggregates) {
    aggregated = LANG_TRY(aggregate_stage(planner, columns, items.size(), ret.group_by, having, stage));
  }
  // The span looks into `aggregated`, which therefore keeps its substitutions in place until the
  // columns are bound. Without aggregation the option is empty, which differs from an empty list
  // of substitutions.
  const std::optional<std::span<const GroupSubstitution>> substitutions =
      aggregated ? std::optional(std::span<const GroupSubstitution>(aggregated->substitutions)) : std::nullopt;

  // 5. Bind and type every column.
  std::vector<BoundExpr> bound;
  std::vector<GqlType> types;
  // A stage without a named reader is treated like one read by an outer SELECT: its columns get
  // the SQL checks too.
  const bool sql_reads = reader == StageReader::OuterSelect || reader == StageReader::Nobody;
  for (size_t i = 0; i < columns.size(); ++i) {
    // Hidden columns serve only the sort and are not among the returned ones, so they are bound as
    // plain values and may have types that SQL does not take.
    const bool sql_column = sql_reads && i < items.size();
    BoundExpr expr = LANG_TRY(check_expression_scope(planner, columns[i].expr,
                                                     sql_column ? ScopeMode::Column : ScopeMode::Value, substitutions,
                                                     AggregatePosition::None, sql_column ? returned[i] : ""));
    GqlType type = LANG_TRY(static_type(planner, expr));
    if (sql_column) LANG_TRY_VOID(check_sql_column(type, returned[i]));
    bound.push_back(std::move(expr));
    types.push_back(std::move(type));
  }

  // 6. The first sort key offered to the seed's vector order.
  std::optional<BoundExpr> input_order;
  // The order is offered only with a LIMIT, and not after grouping or DISTINCT, where a returned
  // row no longer stands for a single input row.
  if (!ret.order_by.empty() && ret.limit && !aggregates && !ret.distinct) {
    std::optional<size_t> column = markers.front().hidden;
    if (!column) {
      // A bare variable has no position in its marker, so its column is looked up among the
      // returned names. `RETURN vector_expr AS d ORDER BY d` thus offers the expression behind
      // `d`.
      if (const auto* variable = ret.order_by.front().expr.as<E::Name>()) {
        const auto it = std::find(returned.begin(), returned.end(), variable->name);
        if (it != returned.end()) column = static_cast<size_t>(it - returned.begin());
      }
    }
    if (column) input_order = LANG_TRY(plan_vector_order(planner, bound[*column], ret.order_by.front().descending));
  }

  // 7 and 8. The next stage's schema, each column's lineage with it.
  StageOutput out;
  const BindingSite site{BindingSite::Kind::Return, stage, 0};
  for (size_t i = 0; i < columns.size(); ++i) {
    std::optional<std::string> name = columns[i].name;
    // If an earlier column already holds the name, this one is bound unnamed and a lookup finds
    // the first. The projected names below still show it for both.
    for (size_t slot = 0; name && slot < out.next.slots.size(); ++slot) {
      if (out.next.slots[slot].name == name && out.next.visible(static_cast<uint16_t>(slot))) name.reset();
    }
    // Nullability is read from the planner's current schema, which is the aggregated row if the
    // stage grouped, because `bound` refers to those slots.
    const bool nullable = expression_nullable(planner.schema.slots, bound[i], types[i]);
    // One bind per column, in column order, makes the slot number equal to the column position.
    // The sort below depends on this when it uses a marker as a slot.
    const uint16_t slot = LANG_TRY(out.next.bind(SlotEntry{types[i], std::move(name), site, nullable}));
    // Lineage is followed only without grouping; the slots of an aggregated row belong to groups,
    // not to the variables in the planner's lineage.
    if (!aggregated) {
      if (std::optional<Lineage> lineage = column_lineage(planner.schema.lineage, bound[i])) {
        forget_slot(out.next, slot, std::move(*lineage));
      }
    }
    out.projected_names.push_back(columns[i].name);
  }
  out.returned_names = returned;
  // The hidden columns' types are cut off, so this list matches the returned names one for one.
  out.returned_types.assign(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(items.size()));

  // 9 and 10. The expressions, named as the stage (or its aggregated row)
  // names them, and the items that end the stage.
  if (aggregated) planner.schema = std::move(aggregated->naming);
  ProjectItem project;
  for (BoundExpr& expr : bound) project.expressions.push_back(GqlPlan::add_expression(planner, std::move(expr)));
  // This is the schema from before the grouping, needed again at the end to list the variables
  // that were dropped.
  if (aggregated) planner.schema = std::move(aggregated->saved);
  // Taken before the push, so it is the index of the Project item itself.
  out.project_position = planner.items.size();
  planner.items.push_back(PlanItem{std::move(project)});
  // DISTINCT compares projected rows, and a hidden column among them would keep apart rows that
  // look equal. The refusal of such sort keys above rules that out.
  if (ret.distinct) planner.items.push_back(PlanItem{DistinctItem{}});

  // 11. The sort keys, bound against the next stage's schema.
  if (!ret.order_by.empty()) {
    // `out.next` is copied, not moved, since it is still returned to the caller.
    StageSchema s0 = std::exchange(planner.schema, out.next);
    SortItem sort;
    // The loop runs in a lambda so that an early return from a failed check ends only the lambda.
    // The schema is then put back before the error is passed on.
    LangResult<void> keyed = [&]() -> LangResult<void> {
      for (size_t i = 0; i < ret.order_by.size(); ++i) {
        const GqlOrderKey& key = ret.order_by[i];
        BoundExpr expr = markers[i].hidden
                             ? bound_slot(static_cast<uint16_t>(*markers[i].hidden))
                             : LANG_TRY(check_expression_scope(planner, key.expr, ScopeMode::Value, std::nullopt,
                                                               AggregatePosition::None));
        const GqlType type = LANG_TRY(static_type(planner, expr));
        const std::string rendered = gql_expr_text(key.expr);
        LANG_TRY_VOID(check_sort_type(type, rendered));
        // This catches `RETURN n.age AS n ORDER BY n.name`: the name `n` now means a number, so
        // the property read would find nothing.
        if (const auto* read = property_of_value(expr, planner.schema)) {
          const SlotEntry& column = planner.schema.slots[read->slot];
          return std::unexpected(LangError::unsupported(fmt::format(
              "ORDER BY {}: `{}` is the returned column, {}, which has no property `{}`, so the key would be NULL "
              "for every row; order by the column itself, or alias it otherwise to order by the variable's property",
              rendered, column.name.value_or(""), GqlType::describe(column.type.tag()), read->property)));
        }
        const uint32_t index = GqlPlan::add_expression(planner, std::move(expr));
        // A hidden column has no name, so its slot would print as `#2` or the like; the key's own
        // text is shown instead.
        std::string text = markers[i].hidden ? rendered : planner.expression_texts[index];
        sort.texts.push_back(key.descending ? fmt::format("{} DESC", text) : std::move(text));
        sort.keys.push_back(runtime::SortKey{index, key.descending});
      }
      if (input_order) sort.input_order = GqlPlan::add_expression(planner, std::move(*input_order));
      return {};
    }();
    // Both outcomes pass through here, so the schema is restored before `keyed` is tested.
    planner.schema = std::move(s0);
    LANG_TRY_VOID(keyed);
    planner.items.push_back(PlanItem{std::move(sort)});
  }
  // The page goes in last, so offset and limit count rows that are already distinct and sorted.
  if (ret.offset || ret.limit) {
    PageItem page;
    page.offset = LANG_TRY(register_count_parameter(planner, ret.offset, "OFFSET"));
    page.limit = LANG_TRY(register_count_parameter(planner, ret.limit, "LIMIT"));
    planner.items.push_back(PlanItem{page});
  }

  // 12. Every variable the stage did not return is dropped here.
  for (size_t slot = 0; slot < planner.schema.slots.size(); ++slot) {
    const auto& name = planner.schema.slots[slot].name;
    if (name && planner.schema.visible(static_cast<uint16_t>(slot))) note_free_variable(out.next, *name, stage);
  }
  // Names dropped by earlier stages are handed on with the stage that dropped them, not with the
  // current one.
  for (const DroppedName& dropped : planner.schema.dropped_names) {
    note_free_variable(out.next, dropped.name, dropped.stage);
  }
  return out;
}

}  // namespace dravino::lang::gql

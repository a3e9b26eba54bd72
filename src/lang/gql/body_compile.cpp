/*
 * Compiles a parsed GQL body, and the SELECT around it where there is one, into a GqlPlan.
 * compile_gql_body walks the stages in order and passes each to the function for its kind: a
 * single query, a UNION or the outer SELECT. They share one GqlPlanner, which gathers items and
 * expressions, and one BodyState, which carries the columns of a stage into the next. A stage's
 * row width is known only once its reader has bound its slots, so the reader sets it on the item
 * that ended the stage before. After the last stage the graph name is resolved and, where
 * possible, the operator chain is lowered.
 */
#include "lang/gql/body_compile.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/gql/binder.h"
#include "lang/gql/clause_plan.h"
#include "lang/gql/lineage_move.h"
#include "lang/gql/lower.h"
#include "lang/gql/match_plan.h"
#include "lang/gql/reach_decision.h"
#include "lang/gql/render.h"
#include "lang/gql/sql_text.h"
#include "lang/gql/stage_compile.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

// The body's stages as one list: the parts, then the outer SELECT.
struct Entry {
  // Set for a part of the body and null for the outer SELECT; exactly one of the two pointers is
  // set, and both point into the statement being compiled, which must outlive the entry.
  const GqlPart* part = nullptr;
  const OuterSelect* outer = nullptr;
};

// The planner's state while the body compiles: what the stage before
// handed on and the item that ended it.
struct BodyState {
  // The schema the next stage starts from; empty before the first stage, which therefore sees no
  // variables.
  StageSchema carried;
  std::optional<size_t> previous_end;  // the Project or Union that ended the previous stage
  // Passed by reference to plan_match and not reset here, so the count runs on through all stages
  // and UNION branches.
  uint16_t pattern_counter = 0;
};

// Replaces the schema outright, so a stage sees what the previous one returned and nothing it
// bound on the way. The carried slots count as bound from the start: with three of them,
// bound_slots is 0, 1, 2. A UNION calls this once per branch, so that no branch sees the variables
// of another.
void start_stage(GqlPlanner& planner, const StageSchema& carried) {
  planner.schema = carried;
  planner.bound_slots.clear();
  for (size_t slot = 0; slot < carried.slots.size(); ++slot) planner.bound_slots.push_back(static_cast<uint16_t>(slot));
}

// The rows leaving the previous stage take the width of the one reading them.
void hand_over_width(GqlPlanner& planner, const BodyState& state, uint16_t width) {
  // The first stage has no predecessor to widen; its starting width reaches the plan through
  // first_stage_width instead.
  if (!state.previous_end) return;
  PlanItem& end = planner.items[*state.previous_end];
  if (auto* project = std::get_if<ProjectItem>(&end.item)) project->width = width;
  if (auto* u = std::get_if<UnionItem>(&end.item)) {
    u->width = width;
    // Each branch writes the rows the reader receives, so the Project that ends each branch needs
    // the same width as the UnionItem itself.
    for (UnionBranch& branch : u->branches) {
      if (auto* p = std::get_if<ProjectItem>(&branch.items[branch.project_position].item)) p->width = width;
    }
  }
}

uint16_t slot_count(const StageSchema& schema) { return static_cast<uint16_t>(schema.slots.size()); }

// Plans one query stage: first its clauses, then the EXISTS of its RETURN, then the RETURN itself.
// The order matters because each step works on the schema the earlier ones left in the planner.
LangResult<void> compile_query_stage(GqlPlanner& planner, BodyState& state, const GqlStage& query, uint16_t stage,
                                     StageReader reader, std::vector<std::string>& notices) {
  start_stage(planner, state.carried);
  const size_t first_item = planner.items.size();
  const ExistsScope scope{stage, state.pattern_counter, notices};
  LANG_TRY_VOID(plan_match(planner, query.clauses, stage, state.pattern_counter, notices));
  LANG_TRY_VOID(plan_return_exists(planner, query.ret, scope));
  // Runs after the clauses and EXISTS are planned, so their slots are counted. If the previous
  // stage returned 2 columns and this one binds 3 more slots, the previous Project gets width 5.
  hand_over_width(planner, state, slot_count(planner.schema));
  StageOutput output = LANG_TRY(compile_stage(planner, query.ret, stage, reader));
  // The carried schema and the end position are taken before record_stage, because output is moved
  // away there.
  state.carried = output.next;
  state.previous_end = output.project_position;
  planner.record_stage(std::move(output), first_item, false);
  return {};
}

// Compiles every branch from the same carried schema, checks that their columns agree, and
// replaces them with one UnionItem that owns the branches' items. Each branch is first built at
// the tail of planner.items like an ordinary stage and then cut out, so its positions must be
// rebased to the start of the branch.
LangResult<void> compile_union_stage(GqlPlanner& planner, BodyState& state, const GqlPart::Union& u, uint16_t stage,
                                     StageReader reader, std::vector<std::string>& notices) {
  const size_t first_item = planner.items.size();
  const ExistsScope scope{stage, state.pattern_counter, notices};
  std::vector<UnionBranch> branches;
  std::vector<StageOutput> outputs;
  for (const GqlStage& query : u.stages) {
    start_stage(planner, state.carried);
    const size_t branch_start = planner.items.size();
    // While a branch compiles, the planner's pipeline begins at the branch's first item.
    const size_t outer_start = std::exchange(planner.pipeline_start, branch_start);
    // The lambda catches the early returns of LANG_TRY, so pipeline_start is restored below on
    // failure as well as on success.
    LangResult<StageOutput> compiled = [&]() -> LangResult<StageOutput> {
      LANG_TRY_VOID(plan_match(planner, query.clauses, stage, state.pattern_counter, notices));
      LANG_TRY_VOID(plan_return_exists(planner, query.ret, scope));
      // Measured once the branch's clauses are planned and before its RETURN is compiled, the same
      // moment at which a plain query stage reads its width.
      const uint16_t start_width = slot_count(planner.schema);
      StageOutput output = LANG_TRY(compile_stage(planner, query.ret, stage, reader));
      // The position is stored relative to the branch: with branch_start 10 and the Project at 12,
      // it is 2. The item list stays empty here and is filled once the branch is known to have
      // compiled.
      branches.push_back(UnionBranch{{}, planner.schema, output.project_position - branch_start, start_width});
      return output;
    }();
    planner.pipeline_start = outer_start;
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    branches.back().items.assign(
        std::make_move_iterator(planner.items.begin() + static_cast<std::ptrdiff_t>(branch_start)),
        std::make_move_iterator(planner.items.end()));
    // Drops the moved-from items, so the next branch starts at the same position and the UnionItem
    // later lands where the first branch began.
    planner.items.resize(branch_start);
    outputs.push_back(std::move(*compiled));
  }

  // Every branch returns the same columns, by name and in order.
  const StageOutput& first = outputs.front();
  const size_t n = first.returned_names.size();
  // A copy, since it is widened branch by branch while the first branch's own types are still
  // needed to decide on casts.
  std::vector<GqlType> types = first.returned_types;
  std::vector<bool> nullable = first.next.slot_nullability(0, static_cast<uint16_t>(n));
  for (size_t b = 1; b < outputs.size(); ++b) {
    const StageOutput& other = outputs[b];
    // The count is checked before the names, because the loops below index every branch's columns
    // up to n.
    if (other.returned_names.size() != n) {
      return std::unexpected(LangError::sql(
          fmt::format("each UNION query must have the same number of columns: UNION branch {} returns {} columns and "
                      "branch 1 returns {}: every branch of a UNION returns the same columns, by name and in order",
                      b + 1, other.returned_names.size(), n),
          "42601"));
    }
    // Names are compared position by position, so a branch returning a, b does not match one
    // returning b, a.
    for (size_t c = 0; c < n; ++c) {
      if (other.returned_names[c] != first.returned_names[c]) {
        return std::unexpected(LangError::sql(
            fmt::format("UNION column {} is `{}` in branch 1 and `{}` in branch {}: every branch of a UNION returns "
                        "the same columns, by name and in order",
                        c + 1, first.returned_names[c], other.returned_names[c], b + 1),
            "42804"));
      }
    }
    const std::vector<bool> flags = other.next.slot_nullability(0, static_cast<uint16_t>(n));
    for (size_t c = 0; c < n; ++c) {
      auto unified = GqlType::unify(types[c], other.returned_types[c]);
      if (!unified) {
        return std::unexpected(LangError::sql(
            fmt::format("UNION column `{}` is {} in branch {} and {} in the branches before it, which do not unify: "
                        "only BIGINT and DOUBLE PRECISION meet (as DOUBLE PRECISION); cast one side",
                        first.returned_names[c], GqlType::describe(other.returned_types[c].tag()), b + 1,
                        GqlType::describe(types[c].tag())),
            "42804"));
      }
      // The result accumulates, so each branch is unified with all those before it. A column is
      // nullable as soon as one branch can yield null in it.
      types[c] = std::move(*unified);
      nullable[c] = nullable[c] || flags[c];
    }
  }

  // An integer column met by a DOUBLE PRECISION one leaves every branch as
  // DOUBLE PRECISION, so the column holds one kind of value.
  for (size_t b = 0; b < branches.size(); ++b) {
    auto& project = std::get<ProjectItem>(branches[b].items[branches[b].project_position].item);
    for (size_t c = 0; c < n; ++c) {
      // With BIGINT in branch 1 and DOUBLE PRECISION in branch 2 the unified type is Float, so
      // only branch 1 gets a cast. This has to wait until all branches are unified, since a later
      // branch may be the one that widens the column.
      if (types[c].tag() != GqlType::Tag::Float || outputs[b].returned_types[c].tag() != GqlType::Tag::Int) continue;
      const uint32_t index = project.expressions[c];
      BoundExpr& expr = planner.expressions[index];
      expr = BoundExpr{BoundExpr::Cast{GqlCastType::DoublePrecision, Box<BoundExpr>::make(std::move(expr))}};
      // The stored text must follow the changed expression, and is written with the slot names of
      // the branch that the expression reads.
      planner.expression_texts[index] = expr_sql_text(expr, branches[b].schema.slot_names());
    }
  }

  // The union's own schema holds just the returned columns, named after branch 1, with the unified
  // types and nullability.
  StageSchema schema;
  for (size_t c = 0; c < n; ++c) {
    LANG_TRY(schema.bind(SlotEntry{types[c], first.returned_names[c], {BindingSite::Kind::Return, stage, 0}, nullable[c]}));
  }
  // The new schema knows nothing of the branches' histories, so the names each one dropped are
  // passed on with the stage that dropped them.
  for (const StageOutput& output : outputs) {
    for (const DroppedName& dropped : output.next.dropped_names) note_free_variable(schema, dropped.name, dropped.stage);
  }

  // A branch with hidden sort columns ends with the returned columns alone.
  for (size_t b = 0; b < branches.size(); ++b) {
    const size_t projected = outputs[b].next.slots.size();
    if (projected <= n) continue;
    UnionBranch& branch = branches[b];
    // With 2 returned columns and 1 hidden sort column, the first Project keeps width 3 and an
    // added one copies slots 0 and 1 into rows of width 2.
    std::get<ProjectItem>(branch.items[branch.project_position].item).width = static_cast<uint16_t>(projected);
    // The trim's slot numbers refer to the branch's output row, so that schema stands in the
    // planner while they are added and the outer one is put back afterwards.
    StageSchema outer = std::exchange(planner.schema, outputs[b].next);
    ProjectItem trim;
    for (size_t c = 0; c < n; ++c) {
      trim.expressions.push_back(GqlPlan::add_expression(planner, bound_slot(static_cast<uint16_t>(c))));
    }
    trim.width = static_cast<uint16_t>(n);
    planner.schema = std::move(outer);
    // The trim now ends the branch. Pointing project_position at it makes a later hand_over_width
    // widen the trim and leave the Project before it alone.
    branch.project_position = branch.items.size();
    branch.items.push_back(PlanItem{std::move(trim)});
  }
  const bool buffered = state.previous_end.has_value();
  if (buffered) {
    uint16_t widest = 0;
    for (const UnionBranch& branch : branches) widest = std::max(widest, branch.start_width);
    std::get<ProjectItem>(planner.items[*state.previous_end].item).width = widest;
  }
  const size_t union_position = planner.items.size();
  planner.items.push_back(
      PlanItem{UnionItem{std::move(branches), stage, static_cast<uint16_t>(n), 0, u.all, buffered}});
  // Duplicates are removed after the union, yet previous_end stays on the UnionItem, because that
  // is the item whose width the next stage sets.
  if (!u.all) planner.items.push_back(PlanItem{DistinctItem{}});

  StageOutput output;
  output.next = schema;
  output.project_position = union_position;
  output.returned_names = first.returned_names;
  for (const std::string& name : first.returned_names) output.projected_names.emplace_back(name);
  output.returned_types = std::move(types);
  planner.schema = std::move(schema);
  state.carried = output.next;
  state.previous_end = union_position;
  planner.record_stage(std::move(output), first_item, false);
  return {};
}

// A GROUP BY or ORDER BY key written as a select-list position.
LangResult<void> resolve_position(ParsedExpr& key, std::span<const OutputItem> items, std::string_view clause) {
  const auto* literal = key.as<ParsedExpr::Literal>();
  const auto* number = literal ? std::get_if<GqlLiteral::Num>(&literal->value.value) : nullptr;
  // Anything but a plain integer literal is an ordinary key and is left as it is.
  if (!number || !number->integer) return {};
  const front::ExactInt& n = number->exact;
  // Positions count from 1. With three items, 2 becomes a copy of the second item's expression,
  // while 0, -1 and 4 are refused.
  if (n.negative || n.beyond || n.magnitude < 1 || n.magnitude > items.size()) {
    return std::unexpected(LangError::sql(
        fmt::format("{} position {}{} is not in select list", clause, n.negative ? "-" : "", n.magnitude), "42P10"));
  }
  key = items[n.magnitude - 1].expr;
  return {};
}

// Turns the outer SELECT into an ordinary RETURN so that compile_stage can handle it. It is the
// last entry whenever it is present, hence the reader Nobody.
LangResult<void> compile_outer_stage(GqlPlanner& planner, BodyState& state, const OuterSelect& outer, uint16_t stage) {
  start_stage(planner, state.carried);
  const size_t first_item = planner.items.size();
  // WHERE is bound before any grouping: it gets no group substitutions, and its aggregate position
  // is None.
  if (outer.where_condition) {
    BoundExpr where = LANG_TRY(check_expression_scope(planner, *outer.where_condition, ScopeMode::Condition,
                                                      std::nullopt, AggregatePosition::None));
    LANG_TRY_VOID(choose_node_seed(planner, std::move(where), FilterOrigin::OuterWhere, "the outer WHERE"));
  }
  // The rewriting below works on a copy, since the parsed statement is const and is rendered back
  // to text at the end.
  ReturnClause select = outer.projection;
  // The star is expanded before positions are resolved, so GROUP BY 2 after SELECT * means the
  // second expanded column. Unnamed and invisible slots are left out.
  if (select.star) {
    select.star = false;
    for (size_t slot = 0; slot < planner.schema.slots.size(); ++slot) {
      const auto& name = planner.schema.slots[slot].name;
      if (name && planner.schema.visible(static_cast<uint16_t>(slot))) {
        select.items.push_back(OutputItem{ParsedExpr{ParsedExpr::Name{*name}}, std::nullopt});
      }
    }
  }
  if (select.group_by) {
    for (ParsedExpr& key : *select.group_by) LANG_TRY_VOID(resolve_position(key, select.items, "GROUP BY"));
  }
  for (GqlOrderKey& key : select.order_by) LANG_TRY_VOID(resolve_position(key.expr, select.items, "ORDER BY"));
  const bool aggregates =
      std::any_of(select.items.begin(), select.items.end(), [](const OutputItem& i) { return i.expr.has_aggregate(); }) ||
      std::any_of(select.order_by.begin(), select.order_by.end(),
                  [](const GqlOrderKey& k) { return k.expr.has_aggregate(); });
  // HAVING or an aggregate without GROUP BY still groups: the key list exists but is empty, which
  // makes the whole input one group.
  if (!select.group_by && (outer.having || aggregates)) select.group_by.emplace();
  hand_over_width(planner, state, slot_count(planner.schema));
  StageOutput output = LANG_TRY(compile_stage(planner, select, stage, StageReader::Nobody, true,
                                              outer.having ? &*outer.having : nullptr));
  state.carried = output.next;
  state.previous_end = output.project_position;
  planner.record_stage(std::move(output), first_item, true);
  return {};
}

// The row the first stage starts from: its slot count, or for a UNION the
// widest start among its branches.
uint16_t first_stage_width(const GqlPlanner& planner) {
  // A UNION stage leaves only its output columns in the planner's schema, so the slots its
  // branches start with have to be read from the branches.
  if (const auto* u = planner.items[planner.stages.front().output.project_position].as<UnionItem>()) {
    uint16_t widest = 0;
    for (const UnionBranch& branch : u->branches) widest = std::max(widest, branch.start_width);
    return widest;
  }
  return slot_count(planner.stages.front().schema);
}

// Yields the context's id, or the name itself when no such context exists yet. Edge tables are
// looked up first, so a property graph wins over a context of the same name.
LangResult<std::variant<GraphContextId, std::string>> resolve_graph(GqlPlanner& planner, const std::string& name,
                                                                    std::vector<std::string>& notices) {
  if (is_base_graph(name)) return GraphContextId{0};
  const auto tables = LANG_TRY(from_engine(planner.db.edge_tables_of_graph(name)));
  if (!tables.empty()) {
    notices.push_back(fmt::format("property graph `{}` is read as the base graph: a label outside its tables is not "
                                  "refused (docs/core/EDGE_TABLES.md §5.2)",
                                  name));
    return GraphContextId{0};
  }
  // Without a hop the choice of context has no effect on the rows, so the lookup and its notice
  // are skipped.
  if (!planner.crosses_edges) return GraphContextId{0};
  const auto context = LANG_TRY(from_engine(planner.db.graph_context_id(name)));
  if (context) return *context;
  notices.push_back(fmt::format("graph context `{}` has no edge yet: every hop matches nothing until one is written, "
                                "and the name is looked up again each time the statement runs",
                                name));
  return name;
}

}  // namespace

bool is_base_graph(std::string_view name) {
  // The length test comes first because std::equal reads as many characters of "base" as the name
  // has. Case is ignored, so BASE matches; the cast keeps negative char values out of tolower.
  return name.size() == 4 && std::equal(name.begin(), name.end(), "base", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

LangResult<GqlPlan> compile_gql_body(const GraphTableSelect& select, engine::database::Database& db,
                                     std::vector<std::string>& notices) {
  std::vector<Entry> entries;
  for (const GqlPart& part : select.body.parts) entries.push_back(Entry{&part, nullptr});
  if (select.outer) entries.push_back(Entry{nullptr, &*select.outer});
  // Stages are numbered from 1 in 16 bits, and this bound keeps the cast in the loop below from
  // wrapping.
  if (entries.size() > kMaxGqlStages) {
    return std::unexpected(LangError::unsupported("a GQL body of more than 65,535 stages"));
  }

  GqlPlanner planner(db);
  BodyState state;
  uint16_t leading_width = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto stage = static_cast<uint16_t>(i + 1);
    // For two parts and an outer SELECT, the readers are NextStage, OuterSelect and Nobody in
    // turn.
    const StageReader reader = i + 1 == entries.size() ? StageReader::Nobody
                               : entries[i + 1].outer  ? StageReader::OuterSelect
                                                       : StageReader::NextStage;
    if (entries[i].outer) {
      LANG_TRY_VOID(compile_outer_stage(planner, state, *entries[i].outer, stage));
    } else if (const auto* query = std::get_if<GqlStage>(&entries[i].part->value)) {
      LANG_TRY_VOID(compile_query_stage(planner, state, *query, stage, reader, notices));
    } else {
      LANG_TRY_VOID(compile_union_stage(planner, state, std::get<GqlPart::Union>(entries[i].part->value), stage,
                                        reader, notices));
    }
    if (i == 0) leading_width = first_stage_width(planner);
  }
  // Nothing reads the last stage, so its closing item takes the width of its own output, hidden
  // sort columns included where the schema still carries them.
  hand_over_width(planner, state, slot_count(state.carried));

  GqlPlan plan;
  const StageOutput& last = planner.stages.back().output;
  plan.column_names = last.returned_names;
  plan.column_types = last.returned_types;
  decide_plan_reach(planner.items, planner.stages, planner.expressions, planner.node_sources);
  plan.graph_name = select.graph;
  plan.graph_context = LANG_TRY(resolve_graph(planner, select.graph, notices));
  plan.leading_width = leading_width;
  // The chain is prepared only when the context id is known and no edge type is unresolved;
  // otherwise prepared stays null and the plan keeps just its items.
  if (const auto* context = std::get_if<GraphContextId>(&plan.graph_context);
      context && !names_unresolved_edge_types(planner.items)) {
    runtime::OperatorSpec chain = LANG_TRY(lower_gql_operators(db, *context, runtime::OperatorSpec{runtime::UnitSpec{leading_width}},
                                                               leading_width, planner.items));
    plan.prepared = std::make_shared<const runtime::OperatorSpec>(std::move(chain));
  }
  render_graph_table(select, plan.statement_text);
  plan.parameter_types = planner.parameter_types();
  plan.count_parameters = std::move(planner.count_parameters);
  // The planner's tables are moved out last, because the steps above still read them in place.
  plan.expressions = std::move(planner.expressions);
  plan.node_sources = std::move(planner.node_sources);
  plan.expression_texts = std::move(planner.expression_texts);
  plan.items = std::move(planner.items);
  plan.stages = std::move(planner.stages);
  plan.crosses_edges = planner.crosses_edges;
  return plan;
}

}  // namespace dravino::lang::gql

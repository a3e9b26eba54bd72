/*
 * Renders plan items as numbered, indented text appended to one output string. explain_gql_steps
 * picks a handler by item type; the handler collects names and expression texts into one step
 * line, writes it, then adds detail lines or the steps of inner items. Apply and union handlers
 * come back to explain_gql_steps through explain_inner with a longer number, so nesting in the
 * plan becomes nesting in the text. Since the writer and the recursion append to the same string,
 * a header has to be written before its inner steps. Slots are named through the StepScope in
 * force, which a call body or a union branch replaces with its own.
 */
#include "lang/gql/explain_steps.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/kernel/fault.h"
#include "lang/gql/planner.h"
#include "lang/gql/sql_text.h"

namespace dravino::lang::gql {

namespace {

// Writes the lines of one step: its own line, then detail lines five
// spaces deeper. Two spaces of indent per level of the number, plus four.
class StepWriter {
 public:
  // The level is the count of dots in the number: "3" has none and gets four spaces, "3.1" has one
  // and gets six.
  StepWriter(std::string_view prefix, std::string& out)
      : indent_(4 + 2 * static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '.')), ' '),
        prefix_(prefix),
        out_(out) {}

  void step(std::string_view text) { out_ += fmt::format("{}{}. {}\n", indent_, prefix_, text); }
  void detail(std::string_view text) { out_ += fmt::format("{}     {}\n", indent_, text); }

 private:
  // Only the indent is owned. The prefix and the output string are borrowed, so both must outlive
  // the writer.
  std::string indent_;
  std::string_view prefix_;
  std::string& out_;
};

std::string step_slot_name(const StepScope& scope, uint16_t slot) {
  return binding_name(slot, scope.schema.slot_names());
}

// The index is the same one that addresses plan.expressions, as the Sort text relies on. An index
// past the table throws from at() instead of reading beyond it.
const std::string& step_expr_text(const GqlPlan& plan, uint32_t index) { return plan.expression_texts.at(index); }

std::string_view step_direction_text(runtime::EdgeDirection direction) {
  switch (direction) {
    case runtime::EdgeDirection::Outgoing: return "outgoing edges";
    case runtime::EdgeDirection::Incoming: return "incoming edges";
    case runtime::EdgeDirection::Either: return "edges in either direction";
  }
  // Reached only by a value outside the enumerators above. The switch has no default, so a
  // compiler with switch warnings on can report an enumerator added later without a text here.
  return "";
}

std::string_view step_mode_text(runtime::PathMode mode) {
  switch (mode) {
    case runtime::PathMode::Walk: return "Walk";
    case runtime::PathMode::Trail: return "Trail";
    case runtime::PathMode::Acyclic: return "Acyclic";
  }
  return "";
}

std::string_view step_selector_text(runtime::PathSelector selector) {
  switch (selector) {
    case runtime::PathSelector::All: return "every path";
    case runtime::PathSelector::Any: return "ANY path";
    case runtime::PathSelector::AnyShortest: return "ANY SHORTEST path";
    case runtime::PathSelector::AnyCheapest: return "ANY CHEAPEST path";
  }
  return "";
}

// The words follow "Filter " in the step line and tell the reader where the condition takes
// effect, since the same kind of item serves several clauses.
std::string_view step_filter_origin(FilterOrigin origin) {
  switch (origin) {
    case FilterOrigin::Pattern: return "right after the seed";
    case FilterOrigin::MatchWhere: return "after the pattern";
    case FilterOrigin::Filter: return "as the FILTER statement";
    case FilterOrigin::OuterWhere: return "as the outer WHERE, over the relation's rows (not pushed into the search)";
    case FilterOrigin::Having: return "as the outer HAVING, over the finished group";
  }
  return "";
}

// A type name no edge has used yet stays a name in the plan: the hop finds
// nothing until one is written, and every run looks the name up again.
void step_pending_types(const EdgeTypeRefs& types, StepWriter& w) {
  // With no type list there is nothing to look up, so no line is written. In a list, only entries
  // still held as a string get a line; resolved ones stay silent.
  if (!types) return;
  for (const EdgeTypeRef& type : *types) {
    if (const auto* name = std::get_if<std::string>(&type)) {
      w.detail(fmt::format("edge type `{}`: no edge has used it yet; the hop matches nothing until one is written, "
                           "and the name is looked up again each time the statement runs",
                           *name));
    }
  }
}

// Each kind of seed fills two strings, what is read and what is charged, and a single step line at
// the end joins them. A seed without a label text reads as "every collection".
void explain_seed(const GqlPlan& plan, const SeedItem& seed, bool per_input_row, const StepScope& scope,
                  StepWriter& w) {
  const std::string label = seed.label_text.value_or("every collection");
  const std::string slot = step_slot_name(scope, seed.slot);
  std::string text;
  std::string charges;
  switch (seed.kind) {
    case runtime::SeedKind::Key:
      text = fmt::format("key lookup of {} in {}", step_expr_text(plan, seed.index), label);
      charges = "key_postings, binding_rows";
      break;
    case runtime::SeedKind::NodeSource: {
      // A single note names its index directly. Several are joined as an intersection: notes (a,
      // x) and (b, y) give "`a` (x) AND `b` (y)".
      if (seed.notes.size() == 1) {
        text = fmt::format("index `{}` on {} ({})", seed.notes[0].first, label, seed.notes[0].second);
      } else {
        std::vector<std::string> notes;
        for (const auto& [index, description] : seed.notes) notes.push_back(fmt::format("`{}` ({})", index, description));
        text = fmt::format("indexes on {}, intersected: {}", label, fmt::join(notes, " AND "));
      }
      // The names of the access paths' own charges come first when there are some; candidates and
      // binding_rows are listed either way.
      charges = seed.access_names.empty() ? "candidates, binding_rows"
                                          : fmt::format("{}, candidates, binding_rows", seed.access_names);
      break;
    }
    case runtime::SeedKind::Bound:
      text = fmt::format("the node already bound in {}", slot);
      charges = "binding_rows";
      break;
    case runtime::SeedKind::Scan:
      text = fmt::format("SCAN of {}", label);
      charges = "candidates, binding_rows";
      break;
  }
  // A bound node is read from the input row itself: nothing is planned again.
  if (per_input_row && seed.kind != runtime::SeedKind::Bound) charges += ", re-evaluated per input row";
  w.step(fmt::format("Seed {}: {} -- charges {}", slot, text, charges));
}

// The arrow is drawn in the order of the walk, near slot on the left and far slot on the right. An
// incoming edge therefore points left, whichever way round the query wrote the pattern.
void explain_expand(const GqlPlan& plan, const ExpandItem& e, const StepScope& scope, StepWriter& w) {
  std::string edge;
  // The at() in the condition has already checked the slot, so the plain index after it stays in
  // range. Name and label are both optional: e with KNOWS gives "e:KNOWS", the label alone
  // ":KNOWS", and neither leaves the brackets empty.
  if (e.edge_slot && scope.schema.slots.at(*e.edge_slot).name) edge = *scope.schema.slots[*e.edge_slot].name;
  if (e.edge_label_text) edge += ":" + *e.edge_label_text;
  std::string arrow;
  switch (e.direction) {
    case runtime::EdgeDirection::Outgoing: arrow = fmt::format("-[{}]->", edge); break;
    case runtime::EdgeDirection::Incoming: arrow = fmt::format("<-[{}]-", edge); break;
    case runtime::EdgeDirection::Either: arrow = fmt::format("-[{}]-", edge); break;
  }
  const std::string far = step_slot_name(scope, e.far_slot);
  // An already bound far node is only checked against, so its label is not shown; a new one names
  // the collection it comes from, or says any.
  const std::string far_text = e.into ? fmt::format("into {}, already bound (ExpandInto)", far)
                                      : fmt::format("{} a new node of {}", far, e.far_label_text.value_or("any collection"));
  w.step(fmt::format("Expand {} {} {}: {}, {} -- charges graph_edges, binding_rows", step_slot_name(scope, e.near_slot),
                     arrow, far, step_direction_text(e.direction), far_text));
  // Detail lines carry no number of their own and belong to the step line above them, so they must
  // follow w.step directly.
  step_pending_types(e.edge_types, w);
  if (e.edge_filter) {
    w.detail(fmt::format("edge filter, per edge: {} -- an outgoing edge carries its bag; an incoming one charges "
                         "graph_edges",
                         step_expr_text(plan, *e.edge_filter)));
  }
  if (e.far_filter) {
    w.detail(fmt::format("far filter, per far node: {} -- charges primary_reads", step_expr_text(plan, *e.far_filter)));
  }
}

// Expressions and column names are paired by position. An entry without a name is a sort key that
// is computed but not returned, and it is shown by its zero-based position: names {a, none} give
// "a := ..." and "#1 := ...".
void explain_project(const GqlPlan& plan, const ProjectItem& p, const StepScope& scope, StepWriter& w) {
  std::vector<std::string> columns;
  // The shorter list sets the length, so neither index below can run past its end.
  const size_t n = std::min(p.expressions.size(), scope.column_names.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string& text = step_expr_text(plan, p.expressions[i]);
    const auto& name = scope.column_names[i];
    columns.push_back(name ? fmt::format("{} := {}", *name, text) : fmt::format("#{} := {} (a sort key, not returned)", i, text));
  }
  w.step(fmt::format("Project {} -- charges primary_reads, graph_edges", fmt::join(columns, ", ")));
}

// The summary line comes first, then details in a fixed order: pending edge types, node filters,
// edge filters, cost, and the reason the search could not be a Reach.
void explain_path_search(const GqlPlan& plan, const PathSearchItem& s, const StepScope& scope, StepWriter& w) {
  const runtime::PathAutomaton& a = s.automaton;
  w.step(fmt::format("PathSearch from {}: {}, mode {}, {} node positions -- charges graph_edges, path_states, "
                     "queue_entries, predecessor_arcs, binding_rows",
                     step_slot_name(scope, s.start_slot), step_selector_text(s.selector), step_mode_text(a.mode),
                     a.positions.size()));
  for (const EdgeTypeRefs& types : s.link_edge_types) step_pending_types(types, w);
  // Positions without a predicate are skipped but still counted, so the printed number is the
  // index in the automaton. With a filter at positions 0 and 2 only, the lines say 0 and 2.
  for (size_t i = 0; i < a.positions.size(); ++i) {
    if (!a.positions[i].predicate) continue;
    w.detail(fmt::format("node filter, per node at position {}: {} -- charges primary_reads", i,
                         step_expr_text(plan, *a.positions[i].predicate)));
  }
  // Only links of the kind that carries a predicate have a meaningful predicate index, so the kind
  // is tested before it is read. The step number is again the index among all links, not among the
  // filtered ones.
  for (size_t i = 0; i < a.links.size(); ++i) {
    if (a.links[i].kind != runtime::AutomatonLink::Kind::EdgeWithPredicate) continue;
    w.detail(fmt::format("edge filter, per edge: {} (step {}) -- an outgoing edge carries its bag; an incoming one "
                         "charges graph_edges",
                         step_expr_text(plan, a.links[i].predicate), i));
  }
  // A cost has an effect to report only under ANY CHEAPEST, so with another selector it is left
  // out even if the item holds one.
  if (s.selector == runtime::PathSelector::AnyCheapest && s.cost) {
    w.detail(fmt::format("cost, per edge: {}", step_expr_text(plan, *s.cost)));
  }
  if (s.not_reach_reason) w.detail(fmt::format("not Reach: rule {} fails -- {}", s.not_reach_rule, *s.not_reach_reason));
}

void explain_reach(const GqlPlan& plan, const ReachItem& r, const StepScope& scope, StepWriter& w) {
  const std::string end = r.end_slot ? step_slot_name(scope, *r.end_slot) : std::string("an unnamed end");
  w.step(fmt::format("Reach from {} to {}: the node BFS -- each node once, at its first depth -- over {}, {} to {} "
                     "hops, mode {} -- charges graph_edges, graph_visited, primary_reads, queue_entries, binding_rows",
                     step_slot_name(scope, r.start_slot), end, step_direction_text(r.direction), r.lo, r.hi,
                     step_mode_text(r.mode)));
  step_pending_types(r.edge_types, w);
  // Notes 0 and 1 are indexed unchecked just below, so the count has to be established first.
  kernel::check(r.notes.size() == 2, "a Reach carries the notes of rules 4 and 5");
  w.detail(fmt::format("admitted by rules 1, 2, 3, 4 ({}), 5 ({}), 6, 7 of GQL_PROFILE_DESIGN §4.6", r.notes[0],
                       r.notes[1]));
  if (r.end_predicate) {
    w.detail(fmt::format("end test after the BFS, per reached node: {} -- charges primary_reads",
                         step_expr_text(plan, *r.end_predicate)));
  }
}

// "step 3.1 runs" for one inner step, "steps 3.1-3.4 run" for several.
std::string step_range(std::string_view prefix, size_t first, size_t last, std::string_view one, std::string_view many) {
  if (first == last) return fmt::format("step {}.{} {}", prefix, first, one);
  return fmt::format("steps {}.{}-{}.{} {}", prefix, first, prefix, last, many);
}

// The counter is raised before use, so a caller that starts it at 0 gets "3.1" as the first step
// under "3". It is passed by reference so that a caller can number several lists in one run, as
// the union does. The formatted number is a temporary, but it lives until the recursive call
// returns, which is as long as the writer in there needs it.
void explain_inner(const GqlPlan& plan, std::span<const PlanItem> items, std::string_view prefix, size_t& number,
                   bool per_input_row, const StepScope& scope, std::string& out) {
  for (const PlanItem& inner : items) {
    explain_gql_steps(plan, inner, fmt::format("{}.{}", prefix, ++number), per_input_row, scope, out);
  }
}

void explain_optional(const GqlPlan& plan, const OptionalApplyItem& o, std::string_view prefix, const StepScope& scope,
                      StepWriter& w, std::string& out) {
  // Lists the variables the reader will see as NULL when the inner steps give no rows. Unnamed
  // slots are left out because they have no name to show, and slots in exists_local are left out
  // as well. An empty list drops the whole "with ... NULL" phrase.
  std::vector<std::string> nulls;
  for (uint16_t slot : o.slots) {
    const auto& name = scope.schema.slots.at(slot).name;
    if (name && !holds_slot(scope.schema.exists_local, slot)) nulls.push_back(*name);
  }
  w.step(fmt::format("OptionalApply: per input row, every row {} from it, or that row once{} when they give none -- "
                     "charges binding_rows",
                     step_range(prefix, 1, o.inner.size(), "gives", "give"),
                     nulls.empty() ? std::string() : fmt::format(" with {} NULL", fmt::join(nulls, ", "))));
  size_t number = 0;
  // Passes true whatever the outer item was told, because an apply body runs once per input row;
  // seeds inside then say they are re-evaluated.
  explain_inner(plan, o.inner, prefix, number, true, scope, out);
}

void explain_exists(const GqlPlan& plan, const ExistsApplyItem& e, std::string_view prefix, const StepScope& scope,
                    StepWriter& w, std::string& out) {
  // Both wordings hang on the count of inner steps, so that one step reads "it gives" and several
  // read "they give".
  const bool one = e.inner.size() == 1;
  const std::string_view gives = one ? "it gives" : "they give";
  std::string kind;
  std::string keeps;
  // With a hidden slot the result is a value for a later expression and no row is dropped. Without
  // one the item acts as a filter, and negated decides which rows stay.
  if (e.into_slot) {
    kind = fmt::format("EXISTS into hidden slot {}", step_slot_name(scope, e.slot));
    keeps = fmt::format("TRUE when {} one, FALSE when none, and every row is kept", gives);
  } else if (e.negated) {
    kind = "NOT EXISTS";
    keeps = fmt::format("the row is kept when {} none", gives);
  } else {
    kind = "EXISTS";
    keeps = fmt::format("the row is kept when {} one", gives);
  }
  w.step(fmt::format("ExistsApply {}: per input row, {}; {} -- charges nothing itself; {} rebuilt for each input row",
                     kind, step_range(prefix, 1, e.inner.size(), "runs from it until its first row",
                                      "run from it until their first row"),
                     keeps, one ? "the step is" : "the steps are"));
  size_t number = 0;
  explain_inner(plan, e.inner, prefix, number, true, scope, out);
}

void explain_call(const GqlPlan& plan, const CallApplyItem& c, std::string_view prefix, const StepScope& scope,
                  StepWriter& w, std::string& out) {
  std::vector<std::string> returned;
  // The returned slots belong to the caller, so they are named in the outer scope, before the
  // body's scope is set up below.
  for (uint16_t slot : c.output_slots) returned.push_back(step_slot_name(scope, slot));
  w.step(fmt::format("CallApply: per input row, {} from it to the end; each row they give extends the input row with "
                     "{}; an input row they give none is dropped -- charges binding_rows; the steps are rebuilt for "
                     "each input row",
                     step_range(prefix, 1, c.inner.size(), "runs", "run"), fmt::join(returned, ", ")));
  // The body binds into the stage's own slot table; its Project names the
  // body's columns.
  const StepScope body{scope.schema, c.column_names};
  size_t number = 0;
  explain_inner(plan, c.inner, prefix, number, true, body, out);
}

// Step ranges are worked out before any branch is printed, because the header line announces them.
// They match the printed numbers only because the counter below starts at 0 and runs on across the
// branches without a reset.
void explain_union(const GqlPlan& plan, const UnionItem& u, std::string_view prefix, const StepScope& scope,
                   StepWriter& w, std::string& out) {
  std::vector<std::string> branches;
  size_t first = 1;
  for (size_t b = 0; b < u.branches.size(); ++b) {
    // Under step 4, branches of two and three items give first 1, last 2, then first 3, last 5:
    // "steps 4.1-4.2" and "steps 4.3-4.5". A branch of one item has first equal to last and takes
    // the singular form.
    const size_t last = first + u.branches[b].items.size() - 1;
    branches.push_back(first == last ? fmt::format("branch {} is step {}.{}", b + 1, prefix, first)
                                     : fmt::format("branch {} is steps {}.{}-{}.{}", b + 1, prefix, first, prefix, last));
    first = last + 1;
  }
  const std::string_view all = u.all ? "ALL" : "DISTINCT";
  const std::string_view distinct = u.all ? "" : ", then Distinct";
  if (u.buffered) {
    w.step(fmt::format("Buffered Union {} of {} branches{}: the rows stage {} returned, held once and read by each "
                       "branch from its start; branch order, then row order -- {}; holds sort_bytes",
                       all, u.branches.size(), distinct, u.stage - 1, fmt::join(branches, ", ")));
  } else {
    w.step(fmt::format("Union {} of {} branches{}: branch order, then row order -- {}; charges nothing of its own", all,
                       u.branches.size(), distinct, fmt::join(branches, ", ")));
  }
  size_t number = 0;
  for (const UnionBranch& branch : u.branches) {
    // Each branch has its own slot table, while the column names are shared by the whole union.
    // The buffered flag doubles as per_input_row: such branches read the rows of an earlier stage,
    // so their seeds are planned again for each one.
    explain_inner(plan, branch.items, prefix, number, u.buffered, StepScope{branch.schema, scope.column_names}, out);
  }
}

// A parameter is stored as a zero-based index but written from one, so value 0 prints as "$1".
// Other counts print as they are.
std::string step_page_count(const runtime::PageOperand& count) {
  return count.kind == runtime::PageOperand::Kind::Parameter ? fmt::format("${}", count.value + 1)
                                                             : fmt::format("{}", count.value);
}

}  // namespace

// Tests the item against one operator type after another and returns at the first match. An item
// that matches none, such as a Seed, falls through to the fault at the end.
std::string explain_gql_operator(const GqlPlan& plan, const PlanItem& item, const StepScope& scope) {
  if (const auto* let = item.as<LetItem>()) {
    std::vector<std::string> bindings;
    for (const auto& [slot, expr] : let->bindings) {
      bindings.push_back(fmt::format("{} := {}", step_slot_name(scope, slot), step_expr_text(plan, expr)));
    }
    return fmt::format("Let {} -- charges primary_reads, graph_edges", fmt::join(bindings, ", "));
  }
  if (const auto* unnest = item.as<UnnestItem>()) {
    return fmt::format("Unnest {} := each element of {}, in list order -- charges binding_rows, holds list_bytes",
                       step_slot_name(scope, unnest->slot), step_expr_text(plan, unnest->list));
  }
  if (const auto* aggregate = item.as<AggregateItem>()) {
    const std::string by = aggregate->key_texts.empty() ? std::string("over the whole input")
                                                        : fmt::format("by {}", fmt::join(aggregate->key_texts, ", "));
    const std::string folds = aggregate->aggregate_lines.empty()
                                  ? std::string()
                                  : fmt::format(": {}", fmt::join(aggregate->aggregate_lines, ", "));
    return fmt::format("Aggregate {}{} -- folds the whole input first; holds groups, sort_bytes, list_bytes; charges "
                       "binding_rows",
                       by, folds);
  }
  if (item.as<DistinctItem>()) return "Distinct -- holds sort_bytes";
  if (const auto* sort = item.as<SortItem>()) {
    std::string tail;
    // Set when the input may arrive in the seed's index order, which allows an early stop. It
    // indexes a condition: a literal TRUE makes the stop unconditional and is not printed, while
    // anything else is shown as "when ...". The kind is tested before as_bool, so a literal of
    // another type also counts as a condition.
    if (sort->input_order) {
      const BoundExpr& condition = plan.expressions.at(*sort->input_order);
      const auto* literal = condition.as<BoundExpr::Literal>();
      const bool always = literal && literal->value.kind() == runtime::GqlValue::Kind::Bool && literal->value.as_bool();
      tail = always ? std::string("; fed in the seed's index order, it stops at the first row past the worst it keeps")
                    : fmt::format("; when {}, fed in the seed's index order, it stops at the first row past the worst "
                                  "it keeps",
                                  step_expr_text(plan, *sort->input_order));
    }
    return fmt::format("Sort by {} -- stable; holds sort_bytes (only offset + limit rows under a LIMIT){}",
                       fmt::join(sort->texts, ", "), tail);
  }
  if (const auto* page = item.as<PageItem>()) {
    std::string text = "Page";
    // An absent part is left out altogether, so OFFSET and LIMIT each appear only when the plan
    // has them.
    if (page->offset.kind != runtime::PageOperand::Kind::Absent) text += " OFFSET " + step_page_count(page->offset);
    if (page->limit.kind != runtime::PageOperand::Kind::Absent) text += " LIMIT " + step_page_count(page->limit);
    return text + " -- a skipped row is charged where it was produced; a reached LIMIT stops the input";
  }
  kernel::fault("explain_gql_operator takes an operator item");
}

void explain_gql_steps(const GqlPlan& plan, const PlanItem& item, std::string_view prefix, bool per_input_row,
                       const StepScope& scope, std::string& out) {
  StepWriter w(prefix, out);
  // The branch is chosen at compile time from the type the variant holds. Types not named here go
  // to explain_gql_operator, so a new item type compiles without a branch but ends in that
  // function's fault unless one of the two places handles it.
  std::visit(
      [&](const auto& it) {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, SeedItem>) {
          explain_seed(plan, it, per_input_row, scope, w);
        } else if constexpr (std::is_same_v<T, ExpandItem>) {
          explain_expand(plan, it, scope, w);
        } else if constexpr (std::is_same_v<T, FilterItem>) {
          w.step(fmt::format("Filter {}: {} -- charges primary_reads, graph_edges", step_filter_origin(it.origin),
                             step_expr_text(plan, it.condition)));
        } else if constexpr (std::is_same_v<T, ProjectItem>) {
          explain_project(plan, it, scope, w);
        } else if constexpr (std::is_same_v<T, PathSearchItem>) {
          explain_path_search(plan, it, scope, w);
        } else if constexpr (std::is_same_v<T, ReachItem>) {
          explain_reach(plan, it, scope, w);
        } else if constexpr (std::is_same_v<T, OptionalApplyItem>) {
          explain_optional(plan, it, prefix, scope, w, out);
        } else if constexpr (std::is_same_v<T, ExistsApplyItem>) {
          explain_exists(plan, it, prefix, scope, w, out);
        } else if constexpr (std::is_same_v<T, CallApplyItem>) {
          explain_call(plan, it, prefix, scope, w, out);
        } else if constexpr (std::is_same_v<T, UnionItem>) {
          explain_union(plan, it, prefix, scope, w, out);
        } else {
          w.step(explain_gql_operator(plan, item, scope));
        }
      },
      item.item);
}

}  // namespace dravino::lang::gql

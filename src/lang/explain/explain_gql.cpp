/*
 * Runs a GQL plan to its end, then describes it, so the rows, pages and work it prints are
 * measured and not estimated. A callback adds up the totals page by page; after that the text
 * grows in one string, from the plan's head through its stages to the totals and notices. Each
 * stage hands its slice of the plan's flat item list to the slot printer, which searches that
 * slice for the text of edge types. Node labels are looked up in the database, and a failed lookup
 * drops the text built so far.
 */
#include "lang/explain/explain_gql.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engine/run/budget_meter.h"
#include "lang/explain/driver_section.h"
#include "lang/gql/body_compile.h"
#include "lang/gql/explain_steps.h"
#include "lang/gql/label_names.h"
#include "lang/gql/page_run.h"
#include "lang/gql/planner.h"
#include "lang/gql/render.h"
#include "lang/gql/sql_text.h"
#include "lang/try.h"

namespace dravino::lang::explain {

namespace {

using engine::query::gql::GqlType;
using gql::PlanItem;

// What the run left: its rows and pages, and its work folded page by page
// (the held resources keep the largest page's).
struct GqlRunTotals {
  uint64_t rows = 0;
  uint64_t pages = 0;
  engine::run::QueryWork work;
};

// An empty label list means no restriction, not that nothing matches. Names `A` and `B` are joined
// to `A|B`.
LangResult<std::string> gql_node_type_text(engine::database::Database& database,
                                           std::span<const engine::store::CollectionId> labels) {
  if (labels.empty()) return std::string("any collection");
  const std::vector<std::string> names = LANG_TRY(gql::label_names(labels, database));
  return fmt::format("{}", fmt::join(names, "|"));
}

// The edge type text, as written, of the first item that binds `slot` as an
// edge; "any type" when that edge names none or nothing binds it. Apply and
// CALL bodies bind into the same slot table, so the walk enters them.
const std::optional<std::string>* gql_edge_binder_text(std::span<const PlanItem> items, uint16_t slot, bool& found) {
  for (const PlanItem& item : items) {
    if (const auto* expand = item.as<gql::ExpandItem>(); expand && expand->edge_slot == slot) {
      found = true;
      // The pointer leads into the plan's own item, so it holds only while the plan lives
      // unchanged.
      return &expand->edge_label_text;
    }
    if (const auto* search = item.as<gql::PathSearchItem>()) {
      const auto& links = search->automaton.links;
      for (size_t i = 0; i < links.size(); ++i) {
        if (links[i].slot != slot) continue;
        found = true;
        // A link without an entry in `link_type_texts` gives null but leaves `found` set, which
        // ends the search instead of letting a later item answer for this slot.
        return i < search->link_type_texts.size() ? &search->link_type_texts[i] : nullptr;
      }
    }
    // A body is searched at its place in the list, before the items that follow it. Union branches
    // are not entered, as they are printed with their own schema and items.
    const std::vector<PlanItem>* inner = nullptr;
    if (const auto* o = item.as<gql::OptionalApplyItem>()) inner = &o->inner;
    if (const auto* e = item.as<gql::ExistsApplyItem>()) inner = &e->inner;
    if (const auto* c = item.as<gql::CallApplyItem>()) inner = &c->inner;
    if (inner) {
      const auto* text = gql_edge_binder_text(*inner, slot, found);
      // `found` decides here and not the pointer, because null can also mean that the body binds
      // the slot without a type text.
      if (found) return text;
    }
  }
  return nullptr;
}

std::string gql_edge_type_text(std::span<const PlanItem> items, uint16_t slot) {
  bool found = false;
  const std::optional<std::string>* text = gql_edge_binder_text(items, slot, found);
  // Two different absences end as "any type": a null pointer, when no text was found for the slot,
  // and an empty optional, when the edge was written without a type.
  return text && *text ? **text : std::string("any type");
}

LangResult<std::string> gql_slot_type_text(engine::database::Database& database, const GqlType& type,
                                           std::span<const PlanItem> items, uint16_t slot) {
  using Tag = GqlType::Tag;
  // A node type carries its labels with it, while the text of an edge type has to be found through
  // the slot. This is why `items` must be the list that binds the slots of the schema being
  // printed.
  switch (type.tag()) {
    case Tag::Node: return fmt::format("node of {}", LANG_TRY(gql_node_type_text(database, type.labels())));
    case Tag::Edge: return fmt::format("edge of {}", gql_edge_type_text(items, slot));
    case Tag::Path: return std::string("path");
    case Tag::List:
      if (type.element().tag() == Tag::Node) {
        return fmt::format("list of nodes of {}", LANG_TRY(gql_node_type_text(database, type.element().labels())));
      }
      // The slot passed on is that of the list itself, so the text comes from the item that binds
      // the whole list.
      if (type.element().tag() == Tag::Edge) return fmt::format("list of edges of {}", gql_edge_type_text(items, slot));
      return type.sql_name();
    default: return type.sql_name();
  }
}

// One line per slot: number, name, type, nullability and where it is bound.
LangResult<void> explain_stage_slots(engine::database::Database& database, const gql::StageSchema& schema,
                                     std::span<const PlanItem> items, std::string& out) {
  const auto names = schema.slot_names();
  for (size_t i = 0; i < schema.slots.size(); ++i) {
    // A slot's number is its index in `schema.slots`; the name, the edge search and the two local
    // sets are all asked with this same number.
    const auto slot = static_cast<uint16_t>(i);
    const gql::SlotEntry& entry = schema.slots[i];
    std::string place = entry.site.kind == gql::BindingSite::Kind::Return
                            ? fmt::format("returned by stage {}", entry.site.number)
                            : fmt::format("bound at {}", gql::binding_site_text(entry.site));
    // The CALL set is tested first, so a slot held by both sets is reported as local to the CALL
    // body only.
    if (gql::holds_slot(schema.call_local, slot)) {
      place += ", local to a CALL body";
    } else if (gql::holds_slot(schema.exists_local, slot)) {
      place += ", local to an EXISTS body";
    }
    out += fmt::format("    {} {}: {}, {}, {}\n", i, gql::binding_name(slot, names),
                       LANG_TRY(gql_slot_type_text(database, entry.type, items, slot)),
                       entry.nullable ? "nullable" : "never null", place);
  }
  return {};
}

std::string gql_context_text(const gql::GqlPlan& plan) {
  // The order of the tests matters: a named graph whose plan crosses no edge is reported as not
  // read, whether or not its context is resolved. Only after that does the kind of value held in
  // `graph_context` decide the text.
  if (gql::is_base_graph(plan.graph_name)) return "the base graph";
  if (!plan.crosses_edges) return "not read: no pattern has an edge";
  if (std::holds_alternative<gql::GraphContextId>(plan.graph_context)) return "a named context";
  return "a named context no edge has used yet: looked up again each time the statement runs";
}

LangResult<void> explain_stages(engine::database::Database& database, const gql::GqlPlan& plan, std::string& out) {
  for (size_t s = 0; s < plan.stages.size(); ++s) {
    const gql::StageRecord& stage = plan.stages[s];
    // Stages are counted from 1 in the text, so `number - 1` is the stage before this one. An
    // outer SELECT is therefore expected to follow another stage.
    const size_t number = s + 1;
    if (stage.outer_select) {
      out += fmt::format(
          "outer SELECT: reads the rows stage {} returned, as the relation's columns, and nothing else of them\n",
          number - 1);
      out += fmt::format("stage {} (the outer SELECT):\n  slots:\n", number);
    } else {
      if (number > 1) {
        out += fmt::format("NEXT: stage {} reads the rows stage {} returned, and nothing else of them\n", number,
                           number - 1);
      }
      out += fmt::format("stage {}:\n  slots:\n", number);
    }
    const size_t first = stage.first_item;
    // A stage records only where its items begin, and it ends where the next one begins or at the
    // end of the list. With starts 0 and 3 and seven items, the first stage holds items 0 to 2 and
    // the second 3 to 6. The starts must not decrease, or the unsigned `end - first` would wrap.
    const size_t end = s + 1 < plan.stages.size() ? plan.stages[s + 1].first_item : plan.items.size();
    const std::span<const PlanItem> items(plan.items.data() + first, end - first);
    LANG_TRY_VOID(explain_stage_slots(database, stage.schema, items, out));
    for (const PlanItem& item : items) {
      // Each branch of a union has a slot table of its own, in which the same number can stand for
      // another binding, so it is printed apart from the stage's slots.
      const auto* u = item.as<gql::UnionItem>();
      if (!u) continue;
      for (size_t b = 0; b < u->branches.size(); ++b) {
        out += fmt::format("  branch {} slots:\n", b + 1);
        LANG_TRY_VOID(explain_stage_slots(database, u->branches[b].schema, u->branches[b].items, out));
      }
    }
    out += "  operators, first to last:\n";
    const gql::StepScope scope{stage.schema, stage.output.projected_names};
    // `i` runs over the whole plan, so operator numbers go on across stages: a second stage that
    // starts at item 3 begins with operator 4.
    for (size_t i = first; i < end; ++i) {
      gql::explain_gql_steps(plan, plan.items[i], fmt::format("{}", i + 1), s > 0, scope, out);
    }
  }
  return {};
}

}  // namespace

LangResult<std::string> explain_gql(engine::database::Database& database, const gql::GqlPlan& plan,
                                    std::span<const value::ParamValue> params, std::span<const std::string> notices,
                                    const engine::run::QueryBudget& budget,
                                    const engine::run::InterruptCheck* interrupt) {
  // The statement runs first, whole: any failure of it is the answer.
  GqlRunTotals totals;
  // Of `budget` only the deadline is passed on to the run. The rows themselves are dropped after
  // counting, so memory does not grow with the result: pages of 100, 100 and 40 rows leave 240
  // rows in 3 pages.
  LANG_TRY_VOID(gql::run_gql_page(plan, database, params, gql::kLargestGqlPage,
                                  gql::gql_statement_budget(budget.deadline), interrupt,
                                  [&](const gql::GqlPage& page) -> LangResult<void> {
                                    totals.rows += page.rows.size();
                                    ++totals.pages;
                                    engine::run::fold_page_work(totals.work, page.work);
                                    return {};
                                  }));

  const size_t stages = plan.stages.size();
  std::string out = fmt::format("GQL plan over graph `{}` ({}), {} stage{}\n", plan.graph_name,
                                gql_context_text(plan), stages, stages == 1 ? "" : "s");
  out += fmt::format("statement: {}\n", plan.statement_text);
  LANG_TRY_VOID(explain_stages(database, plan, out));

  std::vector<std::string> columns;
  // Stops at the shorter of the two lists, so that `i` is a valid index in both.
  for (size_t i = 0; i < std::min(plan.column_names.size(), plan.column_types.size()); ++i) {
    columns.push_back(fmt::format("{} {}", plan.column_names[i], plan.column_types[i].sql_name()));
  }
  out += fmt::format("  columns: {}\n", fmt::join(columns, ", "));
  out += "budget: every operator stops at the deadline and at a cancel; the work it charges (the resources above, and "
         "binding_rows) is bounded by the caller's budget, and the memory resources (sort_bytes, list_bytes, "
         "queue_entries, predecessor_arcs) by their fixed caps, which no budget lifts\n";
  out += "rebind: yes -- a GQL plan folds no parameter value: every $n is read when an execution opens";
  // A name no edge has used yet is resolved by each run, as is the
  // context it belongs to.
  if (std::holds_alternative<std::string>(plan.graph_context) || gql::names_unresolved_edge_types(plan.items)) {
    // Either reason is enough: a context still held as a name, or an edge type that is not
    // resolved in the items.
    out += ", and the names no edge has used yet are looked up again then";
  }
  out += '\n';
  out += explain_rows_line(totals.rows, totals.pages);
  const engine::run::QueryWork& w = totals.work;
  out += explain_work_counters(w);
  // Starts with a space because it continues the work line, which the shared counters leave open.
  out += fmt::format(" binding_rows={} path_states={} queue_entries={} predecessor_arcs={} sort_bytes={} list_bytes={}\n",
                     w.binding_rows, w.path_states, w.queue_entries, w.predecessor_arcs, w.sort_bytes, w.list_bytes);
  for (const std::string& notice : notices) out += fmt::format("notice: {}\n", notice);
  return out;
}

}  // namespace dravino::lang::explain

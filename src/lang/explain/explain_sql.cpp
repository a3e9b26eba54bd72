/*
 * Turns a SQL text, or a statement already compiled, into its EXPLAIN text. explain_sql prepares
 * the text and switches on the compiled kind; the select and aggregate branches run the statement
 * first and print afterwards, because the counters they print exist only once the last page is in.
 * An ExplainTotals local to each call collects that work by reference through the lowering
 * callback, so calls share no counters here. A failure leaves through LangResult before printing
 * starts. Of the caller's budget, compilation gets the whole, while the row and aggregate runs get
 * just the deadline.
 */
#include "lang/explain/explain_sql.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engine/query/aggregate/aggregate_plan.h"
#include "lang/explain/driver_section.h"
#include "lang/explain/explain_gql.h"
#include "lang/explain/explain_run.h"
#include "lang/explain/explained_write.h"
#include "lang/explain/prepare_sql.h"
#include "lang/lower/aggregate_admission.h"
#include "lang/lower/aggregate_rows.h"
#include "lang/lower/select_lowering.h"

namespace dravino::lang::explain {

namespace {

using engine::query::aggregate::AggregateShape;

// A write written without its own EXPLAIN would be run to be explained;
// written with it, it is described without being run.
LangError explain_refusal() {
  // Two paths lead here: explain_sql meeting kind Write, and explain_select or explain_aggregate
  // handed a statement whose payload is not the one they read.
  return LangError::unsupported(
      "dravino_explain RUNS the statement to explain it, so it takes a SELECT or an aggregate. A DROP TABLE, an "
      "ALTER TABLE or a predicated UPDATE/DELETE is explained WITHOUT being run: `dravino_explain(db, \"EXPLAIN "
      "<statement>\", params)`, which prepares and describes it.");
}

// "{title}: none\n", or "{title}:\n" and one indented line per text.
void append_list(std::string& text, std::string_view title, std::span<const std::string> items) {
  // An empty list still prints its title, so a reader can tell "nothing applied" from "not
  // reported". With the title "range rewrites" and one item `a`, the text gains "range rewrites:"
  // and then "  a" on its own line.
  if (items.empty()) {
    text += fmt::format("{}: none\n", title);
    return;
  }
  text += fmt::format("{}:\n", title);
  for (const std::string& item : items) text += fmt::format("  {}\n", item);
}

// The views point at string literals, so they outlive the call. Each note carries its own indent
// and newline and is appended as it stands; a shape outside the four cases yields an empty view
// and adds no line.
std::string_view shape_note(AggregateShape shape) {
  switch (shape) {
    case AggregateShape::Streaming:
      return "  note:  the group key IS the driving index's own value, so the groups arrive contiguous: ONE "
             "accumulator set is alive, the key comes off the posting with no row read, and a page stops and resumes "
             "at a group boundary\n";
    case AggregateShape::Hashed:
      return "  note:  the group key is not the driving walk's own order, so every group is open at once and none is "
             "final until the walk ends; the memory that costs is bounded by the `groups` budget below, and there is "
             "no spill\n";
    case AggregateShape::SkipScan:
      return "  note:  the group has NO accumulators, so nothing but the EXISTENCE of each value matters: the walk "
             "seeks to the successor of the current value's key prefix, one descent per DISTINCT VALUE, and reads "
             "neither the postings between them nor any row\n";
    case AggregateShape::PostingJoin:
      return "  note:  the group key is the driving index's own value and every other accumulator has its own "
             "numeric scalar index, so NO ROW IS READ: two index passes, the first turning each value's run of "
             "postings into a group with a bounded id bitmap, the second folding each (value, id) into the group "
             "whose bitmap claims the id\n";
  }
  return "";
}

// Prints for two of the note's values and leaves the text untouched for the rest, so an aggregate
// without a count note gets no "count:" line.
void append_count_note(std::string& text, lower::AggregateRunReport::CountNote note) {
  using Note = lower::AggregateRunReport::CountNote;
  if (note == Note::LiveRowCount) {
    text +=
        "count: live record\n"
        "  note:  the collection carries a LIVE ROW COUNT record, maintained by the write path inside the same "
        "transaction as the rows, so the answer is ONE get: no candidate is walked, no posting is read and no row is "
        "touched\n";
  } else if (note == Note::NoLiveRowCountRecord) {
    text +=
        "count: walk\n"
        "  note:  this collection has no live row-count record -- a database written before the feature, or one "
        "the backfill has not reached -- so the count is the complete enumeration of the external-key mapping "
        "keyspace, one step per row\n";
  }
}

// Formats a finished run: `report` and `totals` must both be filled before the call. The sections
// go from the shape of the grouping down to the driver, and the rebind note closes the text.
std::string aggregate_text(engine::database::Database& database, const lower::AggregateRunReport& report,
                           const ExplainTotals& totals, std::span<const std::string> notices,
                           std::span<const std::string> rebind_blockers) {
  std::string text = fmt::format("shape: {}\n", engine::query::aggregate::aggregate_shape_name(report.shape));
  text += shape_note(report.shape);
  // Guarded, since append_list would otherwise print "passes: none" for shapes that have no
  // passes.
  if (!report.join.empty()) append_list(text, "passes", report.join);
  if (report.fallback_note) text += fmt::format("fell back: {}\n", *report.fallback_note);
  append_count_note(text, report.count_note);
  // A group key of (`city`, `index value`) prints "group: city -> index value"; without a key the
  // whole input is one group.
  text += report.group_key
              ? fmt::format("group: {} -> {}\n", report.group_key->first, report.group_key->second)
              : std::string("group: none -- one group over every candidate\n");
  text += "accumulators:\n";
  if (report.accumulators.empty()) text += "  none -- a group with no accumulators is DISTINCT\n";
  for (const auto& [label, source] : report.accumulators) text += fmt::format("  {} -> {}\n", label, source);
  if (report.having.empty()) {
    text += "having: none\n";
  } else {
    text += "having:\n";
    for (const std::string& h : report.having) text += fmt::format("  {} (applied to a finished group, before paging)\n", h);
  }
  // The first number is what the run met in total, the second the bound on groups open at one
  // time, so seen may exceed the cap without contradiction.
  text += fmt::format("groups: {} seen, cap {} accumulator set(s) held at once\n", report.groups_seen,
                      report.groups_cap);
  text += report.group_limit ? fmt::format("group limit: {}\n", *report.group_limit) : "group limit: none\n";
  // The aggregate report carries no approximate-search report, hence the nullopt where
  // explain_select passes what its run returned.
  text += explain_driver_section(database, report.query, totals, std::nullopt, notices);
  text += explain_rebind_note(rebind_blockers);
  return text;
}

}  // namespace

// Preparation comes before the choice by kind, so a write that fails to parse or compile reports
// that error and not the refusal below.
LangResult<std::string> explain_sql(engine::database::Database& database, std::string_view text,
                                    std::span<const value::ParamValue> params, const engine::run::QueryBudget& budget,
                                    const engine::run::InterruptCheck* interrupt) {
  auto prepared = prepare_sql(database, text, params, budget, interrupt);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  using compile::CompiledKind;
  switch (prepared->compiled.kind) {
    // The form with its own EXPLAIN and the form without it take the same branch and give the same
    // text, as do the aggregate and graph pairs below.
    case CompiledKind::Select:
    case CompiledKind::ExplainSelect:
      return explain_select(database, prepared->compiled, prepared->notices, prepared->rebind_blockers, budget,
                            interrupt);
    case CompiledKind::Aggregate:
    case CompiledKind::ExplainAggregate:
      return explain_aggregate(database, prepared->compiled, prepared->notices, prepared->rebind_blockers, budget,
                               interrupt);
    case CompiledKind::EdgeSelect:
      // An edge read is described without reading an edge, as EXPLAIN SELECT prints it.
      return compile::explain_edge_table_select(std::get<compile::EdgeSelect>(prepared->compiled.payload));
    case CompiledKind::Gql:
    case CompiledKind::ExplainGql: {
      const auto& gql = std::get<compile::CompiledGql>(prepared->compiled.payload);
      // The plan and parameters stay owned by `prepared`, which lives until this call has returned
      // its text. The rebind blockers are not passed on for a graph query.
      return explain_gql(database, *gql.plan, gql.params, prepared->notices, budget, interrupt);
    }
    // Catalog rows were built at prepare; their text tells how.
    case CompiledKind::CatalogRows: return std::get<compile::CatalogRows>(prepared->compiled.payload).explain();
    case CompiledKind::Text: return settled_text(database, prepared->compiled);
    // A plain write leaves the switch for the refusal; it has been compiled by now but not
    // executed.
    case CompiledKind::Write: break;
  }
  return std::unexpected(explain_refusal());
}

LangResult<std::string> settled_text(engine::database::Database& database,
                                     const compile::CompiledStatement& statement) {
  // Kind Text has two payloads: a write still to be planned, tried first, and a string finished at
  // compile.
  if (const auto* write = std::get_if<compile::ExplainedWrite>(&statement.payload)) {
    return explain_write(database, *write);
  }
  // std::get throws on any other payload, so callers must pass statements of kind Text alone.
  return std::get<std::string>(statement.payload);
}

LangResult<std::string> explain_select(engine::database::Database& database,
                                       const compile::CompiledStatement& statement,
                                       std::span<const std::string> notices,
                                       std::span<const std::string> rebind_blockers,
                                       const engine::run::QueryBudget& budget,
                                       const engine::run::InterruptCheck* interrupt) {
  // The payload is tested, not the kind, so a mismatched statement gets the refusal instead of an
  // exception from std::get.
  const auto* select = std::get_if<compile::CompiledSelect>(&statement.payload);
  if (!select) return std::unexpected(explain_refusal());
  ExplainTotals totals;
  // The prepared query is lent to the callback, so the run and its description both happen inside
  // it; what comes out is an ExplainedQuery held by value. A planning failure and a failed page
  // arrive through the same result.
  auto explained = lower::with_select_query(*select, database, [&](lower::PreparedQuery& query) {
    return run_explained_query(totals, query, budget.deadline, interrupt);
  });
  if (!explained) return std::unexpected(std::move(explained.error()));
  // Has to follow the run: `totals` is still zero before it, and the approximation report comes
  // from the pages.
  std::string text = explain_driver_section(database, explained->description, totals, explained->approximation, notices);
  append_list(text, "range rewrites", select->range_rewrites);
  append_list(text, "row functions", select->row_function_notes);
  text += explain_rebind_note(rebind_blockers);
  return text;
}

LangResult<std::string> explain_aggregate(engine::database::Database& database,
                                          const compile::CompiledStatement& statement,
                                          std::span<const std::string> notices,
                                          std::span<const std::string> rebind_blockers,
                                          const engine::run::QueryBudget& budget,
                                          const engine::run::InterruptCheck* interrupt) {
  // Same guard as in explain_select, for the aggregate payload.
  const auto* aggregate = std::get_if<compile::CompiledAggregate>(&statement.payload);
  if (!aggregate) return std::unexpected(explain_refusal());
  ExplainTotals totals;
  // Admission comes first, and a refused plan returns its error without the callback's report. The
  // callback adds the run's work to `totals`, which aggregate_text then reads beside the report.
  auto report = lower::with_admitted_aggregate(database, *aggregate, [&](lower::AggregatePlan& plan) {
    return lower::describe_aggregate_run(plan, totals, {budget.deadline, interrupt});
  });
  if (!report) return std::unexpected(std::move(report.error()));
  return aggregate_text(database, *report, totals, notices, rebind_blockers);
}

}  // namespace dravino::lang::explain

/*
 * Turns the description of a planned query into the text lines of an EXPLAIN. One section is for a
 * query that ran and adds rows, work, pool accesses and notices to the plan's lines; the other is
 * for a write that was only planned and stops after its filters. The remaining functions format
 * single lines, two of which the first section reuses, so the wording stays the same wherever they
 * are printed. Nothing is kept between calls.
 */
#include "lang/explain/driver_section.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engine/database/database.h"

namespace dravino::lang::explain {

namespace {

// The scan's name, as plans print it.
std::string_view vector_scan_kind_name(engine::index::vector::VectorScanKind kind) {
  using K = engine::index::vector::VectorScanKind;
  // Any kind other than `VamanaGraphV1` prints as the int8 scan, so a new kind needs its own case
  // here or it is reported under that name.
  return kind == K::VamanaGraphV1 ? "VamanaGraphV1" : "SymmetricInt8ScanV1";
}

}  // namespace

std::string explain_driver_section(engine::database::Database& database,
                                   const engine::query::plan::QueryExplanation& description,
                                   const ExplainTotals& totals, const std::optional<ApproximationReport>& approximation,
                                   std::span<const std::string> notices) {
  std::string text;
  for (const std::string& line : engine::query::plan::explanation_lines(description)) {
    text += line;
    text += '\n';
  }
  if (approximation) {
    text += fmt::format("approximation: {}, ef={}, examined={}, reranked={}\n", vector_scan_kind_name(approximation->method),
                        approximation->ef, approximation->examined, approximation->reranked);
  }
  text += explain_rows_line(totals.rows, totals.pages);
  text += explain_work_counters(totals.work);
  text += '\n';
  // A poisoned database's pool may be mid-rebuild: its counters say nothing.
  if (!database.poisoned()) {
    // The sum is a running total, as its label says, and not the cost of this query: 90 hits and
    // 10 misses print 100.
    const auto& stats = database.store().pool().stats();
    text += fmt::format("pool accesses (process total): {}\n", stats.hits + stats.misses);
  }
  for (const std::string& notice : notices) text += fmt::format("notice: {}\n", notice);
  return text;
}

std::string explain_write_driver(const engine::query::plan::QueryExplanation& description) {
  std::string text;
  for (const std::string& line : engine::query::plan::driver_lines(description)) {
    text += line;
    text += '\n';
  }
  // Returns early so that the "filters:" heading never stands over an empty list.
  if (description.filters.empty()) return text + "filters: none\n";
  text += "filters:\n";
  for (const auto& filter : description.filters) {
    // The bracketed number is the filter's own `position`, not a count made by this loop.
    text += fmt::format("  [{}] {} {} -> {}\n", filter.position, filter.kind_name, filter.description,
                        engine::query::plan::describe_filter_evidence(filter.evidence, filter.evidence_position));
  }
  return text;
}

std::string explain_rows_line(uint64_t rows, uint64_t pages) {
  return fmt::format("rows: {} in {} page(s)\n", rows, pages);
}

std::string explain_work_counters(const engine::run::QueryWork& w) {
  // Names and arguments are paired by order alone, fifteen of each. A new counter has to go to the
  // same place in both lists, or the values after it print under the wrong names.
  return fmt::format(
      "work: candidates={} primary_reads={} row_decodes={} scalar_postings={} spatial_postings={} text_postings={} "
      "text_tokens={} graph_edges={} graph_visited={} vector_locators={} vector_sidecars={} vector_lanes={} "
      "key_postings={} groups={} output_bytes={}",
      w.candidates, w.primary_reads, w.row_decodes, w.scalar_postings, w.spatial_postings, w.text_postings,
      w.text_tokens, w.graph_edges, w.graph_visited, w.vector_locators, w.vector_sidecars, w.vector_lanes,
      w.key_postings, w.groups, w.output_bytes);
}

std::string explain_rebind_note(std::span<const std::string> blockers) {
  if (blockers.empty()) {
    return "rebind: yes -- every $n is a typed slot, so new parameters are written into this same plan\n";
  }
  // Blockers `a` and `b` give "rebind: no -- a; b; a new parameter list is COMPILED again ...", so
  // a blocker's text should carry no closing punctuation of its own.
  return fmt::format(
      "rebind: no -- {}; a new parameter list is COMPILED again from the parsed statement (never re-parsed)\n",
      fmt::join(blockers, "; "));
}

}  // namespace dravino::lang::explain

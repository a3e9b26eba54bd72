/*
 * Runs a ranked page's filter tests and row fetches by passing the borrowed filters, membership
 * sets and graph results to the shared filter functions. Each test builds a new run over the same
 * scratch_ and the caller's meter, so the tests of one object share working state. row_passes
 * tries the row's bytes first and falls back to the test candidate_passes uses.
 */
#include "core/engine/query/rank/compiled_filters.h"

namespace dravino::engine::query::rank {

namespace {

// The interrupt step is chosen only when the meter carries an interrupt check; otherwise just the
// deadline is polled.
run::BudgetMeter::Step meter_step(const run::BudgetMeter& meter) {
  return meter.interrupt_check() != nullptr ? run::BudgetMeter::Step::InterruptThenDeadline
                                            : run::BudgetMeter::Step::Deadline;
}

}  // namespace

filters::FilterRun CompiledFilters::run(run::BudgetMeter& meter) {
  return filters::FilterRun{db_, filters_, memberships_, reach_, scratch_, meter, meter_step(meter)};
}

run::QueryResult<bool> CompiledFilters::candidate_passes(RowReader& reader, const DriverCandidate& candidate,
                                                         RowSlots& slots, run::BudgetMeter& meter) {
  auto r = run(meter);
  return filters::candidate_passes_filters(r, reader, candidate, slots.decoded, slots.raw);
}

run::QueryResult<bool> CompiledFilters::row_passes(const DriverCandidate& candidate, std::span<const uint8_t> row,
                                                   run::BudgetMeter& meter) {
  auto r = run(meter);
  auto verdict = filters::row_passes_filters(r, candidate.proved_filter, candidate.entity.sequence, row);
  if (!verdict) return std::unexpected(std::move(verdict.error()));
  // An empty optional means undecided, so false here is a settled refusal and returns as well.
  if (*verdict) return **verdict;
  // A filter the row alone cannot settle: the full test, the row handed in.
  RowReader reader(db_);
  filters::RowSlot slot;
  // The full test takes an owning buffer, hence the copy of the borrowed span.
  std::optional<std::vector<uint8_t>> handed(std::in_place, row.begin(), row.end());
  return filters::candidate_passes_filters(r, reader, candidate, slot, handed);
}

run::QueryResult<void> CompiledFilters::fetch_row(RowReader& reader, const DriverCandidate& candidate, RowSlots& slots,
                                                  run::BudgetMeter& meter) {
  return filters::fetch_candidate_row(db_, reader, candidate.entity.sequence, collection_, slots.decoded, slots.raw,
                                      meter, meter_step(meter));
}

}  // namespace dravino::engine::query::rank

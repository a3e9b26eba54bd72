// The Nearest state: one item of the borrowed walk per step. The walk
// checks the meter through each charge; a budget overrun it meets is
// reported as the BudgetExceeded parked in the step's slot, never as the
// walk's own stand-in error.
#include "core/engine/query/cursors/state_steps.h"

namespace dravino::engine::query::cursors {

StepResult step_nearest(NearestState& s, run::BudgetMeter& meter) {
  std::optional<run::QueryError> budget_slot;
  auto item = s.walk->next(*s.db, meter, budget_slot);
  if (budget_slot) return std::unexpected(std::move(*budget_slot));
  if (!item) return engine_failure(std::move(item.error()));
  if (!*item) return std::nullopt;
  DriverCandidate candidate;
  candidate.entity = {(*item)->sequence, {(*item)->collection}};
  candidate.proved_filter = s.proved_filter;
  candidate.posting = DriverPosting{DriverPosting::Nearest{s.index_id, (*item)->distance, (*item)->lon, (*item)->lat}};
  return candidate;
}

}  // namespace dravino::engine::query::cursors

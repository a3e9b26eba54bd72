/*
 * Hands out the entries of a peeked run one by one, and moves the cursor only when the run is used
 * up.
 */
#include "core/engine/query/plan/row_leaf_run.h"

#include "core/engine/query/cursors/state_steps.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::query::plan {

run::QueryResult<std::optional<LeafRow>> RowLeafRun::next(run::BudgetMeter& meter) {
  if (auto ok = cursors::charge_unit(meter, store::BudgetResource::PrimaryReads); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (next_ == run_.size()) {
    // Between calls the cursor lags next_ entries behind the reader. On the first call next_ and
    // the run's size are both 0, so this advances by nothing.
    cursor_.advance(next_);
    next_ = 0;
    if (auto ok = cursor_.peek_run(run_); !ok) return cursors::kernel_failure(std::move(ok.error()));
  }
  if (run_.empty() || !kernel::has_prefix(run_[next_].key, prefix_)) return std::nullopt;
  const kernel::EntryView entry = run_[next_++];
  auto sequence = cursors::trailing_sequence(entry.key, prefix_.size(), "entity identity");
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  return LeafRow{entry, *sequence};
}

}  // namespace dravino::engine::query::plan

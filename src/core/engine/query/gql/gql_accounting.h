// GqlAccounting: what one page of a GQL run has charged beyond the page's
// BudgetMeter: the rows and search states it made (against what the
// statement has left of their limits) and the memory its operators hold
// across pulls, as gauges with a peak against the smaller of the budget
// and a hard cap. HeldCharge is one operator's share of those gauges: made
// anew for every page, the accounting learns of memory held over from an
// earlier page only when the operator recharges it.
#pragma once

#include <array>
#include <cstdint>

#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/budget_resource.h"

namespace dravino::engine::query::gql {

// The hard caps of the held resources, whatever the budget says.
inline constexpr uint64_t kSortBytesCap = 8'388'608;
inline constexpr uint64_t kListBytesCap = 8'388'608;
inline constexpr uint64_t kQueueEntriesCap = 262'144;
inline constexpr uint64_t kPredecessorArcsCap = 104'857;

class GqlAccounting {
 public:
  // BindingRows and PathStates meet the budget's limits less `spent`, the
  // work of the run's earlier pages; the held gauges start at zero.
  GqlAccounting(run::BudgetMeter& meter, const run::QueryBudget& budget, const run::QueryWork& spent);

  run::BudgetMeter& meter() { return meter_; }

  // The meter's check, then `amount` more of `resource`: BudgetExceeded
  // {resource, effective limit, new used value or u64::MAX} over the limit,
  // the count unchanged. A held gauge raises its peak. Resources the
  // accounting does not keep go to the meter.
  run::QueryResult<void> charge(store::BudgetResource resource, uint64_t amount);
  // Lowers a held gauge by `amount`, stopping at 0.
  void give_back(store::BudgetResource resource, uint64_t amount);

  // Used and effective limit of one of the six GQL resources.
  uint64_t used(store::BudgetResource resource) const { return counter(resource).used; }
  uint64_t limit(store::BudgetResource resource) const { return counter(resource).limit; }

  // The page's work: the meter's counters with the two GQL counts and the
  // peaks of the four gauges.
  run::QueryWork page_work() const;

 private:
  struct Counter {
    uint64_t used = 0;
    uint64_t peak = 0;
    uint64_t limit = 0;
  };
  static bool keeps(store::BudgetResource resource);
  Counter& counter(store::BudgetResource resource);
  const Counter& counter(store::BudgetResource resource) const;

  run::BudgetMeter& meter_;
  // BindingRows, PathStates, QueueEntries, PredecessorArcs, SortBytes,
  // ListBytes: the resource order.
  std::array<Counter, 6> counters_{};
};

// What one operator holds. `charged_page` 0 makes the first recharge charge.
struct HeldCharge {
  uint64_t sort_bytes = 0;
  uint64_t list_bytes = 0;
  uint64_t groups = 0;
  uint64_t queue_entries = 0;
  uint64_t predecessor_arcs = 0;
  uint64_t charged_page = 0;

  // In a page other than the last charged one: marks `page`, then charges
  // every nonzero amount again (SortBytes, ListBytes, Groups, QueueEntries,
  // PredecessorArcs), stopping at the first refusal.
  run::QueryResult<void> recharge(GqlAccounting& accounting, uint64_t page);
  // Subtracts every amount from its counter (stopping at 0) and zeroes
  // them; `charged_page` stays.
  void give_back(GqlAccounting& accounting);

  // One more `amount` of SortBytes, ListBytes or Groups, charged to the
  // accounting and then held here; on a refusal nothing changes.
  run::QueryResult<void> hold(GqlAccounting& accounting, store::BudgetResource resource, uint64_t amount);
  // Gives `amount` of a held SortBytes or ListBytes back to the accounting
  // and lowers the held amount, each stopping at 0.
  void release(GqlAccounting& accounting, store::BudgetResource resource, uint64_t amount);

 private:
  uint64_t& amount_of(store::BudgetResource resource);
};

}  // namespace dravino::engine::query::gql

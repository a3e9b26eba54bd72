/*
 * Enforces the limits on what a GQL page produces and holds in memory. A charge is routed by its
 * resource's number: from BindingRows upward it meets a counter here, below that it goes to the
 * page's meter. HeldCharge keeps an operator's own amounts beside those counters, so they can be
 * charged again on a new page and subtracted when the memory is freed.
 */
#include "core/engine/query/gql/gql_accounting.h"

#include <algorithm>

#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

using store::BudgetResource;

namespace {

// Counter indexes are distances from this value, so the six GQL resources must stand together at
// the end of the enum, in the order of counters_; SortBytes, for example, must come four places
// after BindingRows.
constexpr auto kFirstGqlResource = static_cast<size_t>(BudgetResource::BindingRows);

uint64_t smaller(uint64_t a, uint64_t b) { return std::min(a, b); }

// Stops at 0 where a plain subtraction would wrap to a huge limit: 1000 less 400 leaves 600, but
// 100 less 120 leaves 0.
uint64_t left_of(uint64_t limit, uint64_t spent) { return limit > spent ? limit - spent : 0; }

}  // namespace

GqlAccounting::GqlAccounting(run::BudgetMeter& meter, const run::QueryBudget& budget, const run::QueryWork& spent)
    : meter_(meter) {
  counters_[0].limit = left_of(budget.binding_rows, spent.binding_rows);
  counters_[1].limit = left_of(budget.path_states, spent.path_states);
  // The gauges ignore `spent`, because they measure memory held now, not work added up over pages.
  // A budget of 1,000,000 queue entries is cut to 262,144.
  counters_[2].limit = smaller(budget.queue_entries, kQueueEntriesCap);
  counters_[3].limit = smaller(budget.predecessor_arcs, kPredecessorArcsCap);
  counters_[4].limit = smaller(budget.sort_bytes, kSortBytesCap);
  counters_[5].limit = smaller(budget.list_bytes, kListBytesCap);
}

bool GqlAccounting::keeps(BudgetResource resource) {
  return static_cast<size_t>(resource) >= kFirstGqlResource;
}

GqlAccounting::Counter& GqlAccounting::counter(BudgetResource resource) {
  kernel::check(keeps(resource), "the GQL accounting keeps only its own resources");
  return counters_[static_cast<size_t>(resource) - kFirstGqlResource];
}

const GqlAccounting::Counter& GqlAccounting::counter(BudgetResource resource) const {
  kernel::check(keeps(resource), "the GQL accounting keeps only its own resources");
  return counters_[static_cast<size_t>(resource) - kFirstGqlResource];
}

run::QueryResult<void> GqlAccounting::charge(BudgetResource resource, uint64_t amount) {
  if (!keeps(resource)) return meter_.charge(resource, amount);
  if (auto tested = meter_.check(); !tested) return tested;
  Counter& c = counter(resource);
  uint64_t sum;
  // A wrapped sum would look small and pass the test, so it is raised to the maximum instead.
  if (__builtin_add_overflow(c.used, amount, &sum)) sum = run::kUnlimited;
  // With a limit of 100 and 90 used, a charge of 20 is refused with 110 reported, and `used` stays
  // at 90.
  if (sum > c.limit) return std::unexpected(run::QueryError::budget_exceeded(resource, c.limit, sum));
  c.used = sum;
  c.peak = std::max(c.peak, sum);
  return {};
}

// The peak stays where it was, since page_work reports it. Only the six GQL resources are
// accepted; Groups has to be lowered by another route.
void GqlAccounting::give_back(BudgetResource resource, uint64_t amount) {
  Counter& c = counter(resource);
  c.used = c.used > amount ? c.used - amount : 0;
}

run::QueryWork GqlAccounting::page_work() const {
  run::QueryWork work = meter_.used();
  // These two report `used`, which the next page's constructor subtracts from the budget; the
  // gauges report peaks because their current values may already have fallen.
  work.binding_rows = counters_[0].used;
  work.path_states = counters_[1].used;
  work.queue_entries = counters_[2].peak;
  work.predecessor_arcs = counters_[3].peak;
  work.sort_bytes = counters_[4].peak;
  work.list_bytes = counters_[5].peak;
  return work;
}

run::QueryResult<void> HeldCharge::recharge(GqlAccounting& accounting, uint64_t page) {
  // Lets an operator call this at the start of every pull, as ExpandOp does, without charging
  // twice within a page.
  if (charged_page == page) return {};
  charged_page = page;
  const std::pair<BudgetResource, uint64_t> amounts[] = {
      {BudgetResource::SortBytes, sort_bytes},         {BudgetResource::ListBytes, list_bytes},
      {BudgetResource::Groups, groups},                {BudgetResource::QueueEntries, queue_entries},
      {BudgetResource::PredecessorArcs, predecessor_arcs}};
  for (const auto& [resource, amount] : amounts) {
    if (amount == 0) continue;
    if (auto charged = accounting.charge(resource, amount); !charged) return charged;
  }
  return {};
}

void HeldCharge::give_back(GqlAccounting& accounting) {
  accounting.give_back(BudgetResource::SortBytes, sort_bytes);
  accounting.give_back(BudgetResource::ListBytes, list_bytes);
  accounting.give_back(BudgetResource::QueueEntries, queue_entries);
  accounting.give_back(BudgetResource::PredecessorArcs, predecessor_arcs);
  // Groups are counted by the meter, so its counter is lowered in place, again stopping at 0.
  uint64_t& held_groups = accounting.meter().used().groups;
  held_groups = held_groups > groups ? held_groups - groups : 0;
  // With the amounts zeroed, a second call subtracts nothing.
  sort_bytes = list_bytes = groups = queue_entries = predecessor_arcs = 0;
}

// Queue entries and predecessor arcs are not reachable here; ExpandOp, for one, changes
// `queue_entries` directly.
uint64_t& HeldCharge::amount_of(BudgetResource resource) {
  switch (resource) {
    case BudgetResource::SortBytes: return sort_bytes;
    case BudgetResource::ListBytes: return list_bytes;
    case BudgetResource::Groups: return groups;
    default: kernel::check(false, "an operator holds only SortBytes, ListBytes and Groups by hand"); return groups;
  }
}

run::QueryResult<void> HeldCharge::hold(GqlAccounting& accounting, BudgetResource resource, uint64_t amount) {
  // Resolving the amount first brings an unsupported resource to the check before anything is
  // charged.
  uint64_t& held = amount_of(resource);
  if (auto charged = accounting.charge(resource, amount); !charged) return charged;
  held += amount;
  return {};
}

void HeldCharge::release(GqlAccounting& accounting, BudgetResource resource, uint64_t amount) {
  uint64_t& held = amount_of(resource);
  accounting.give_back(resource, amount);
  held = held > amount ? held - amount : 0;
}

}  // namespace dravino::engine::query::gql

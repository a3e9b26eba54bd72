/*
 * Carries a statement's budget across the pages of a run. A meter starts from the statement's
 * limits less the work already spent, and charges raise its counters until one would pass its
 * limit. Afterwards the page's counters are folded into the run's total, and a budget failure can
 * be restated in statement terms. That restatement must get the same spent work the meter was
 * built with, before the failing page is folded in, or the limits will not match.
 */
#include "core/engine/run/budget_meter.h"

#include <algorithm>

namespace dravino::engine::run {

namespace {

// The budget fields, in the order of the meter's limits.
constexpr std::array<uint64_t QueryBudget::*, 15> kBudgetLimits = {
    &QueryBudget::candidates,      &QueryBudget::primary_reads, &QueryBudget::scalar_postings,
    &QueryBudget::graph_edges,     &QueryBudget::graph_visited, &QueryBudget::spatial_postings,
    &QueryBudget::text_postings,   &QueryBudget::text_tokens,   &QueryBudget::vector_locators,
    &QueryBudget::vector_sidecars, &QueryBudget::vector_lanes,  &QueryBudget::key_postings,
    &QueryBudget::rows_written,    &QueryBudget::groups,        &QueryBudget::output_bytes};

constexpr size_t kMetered = kWorkCounters.size();  // resources below Deadline have counters
// Positions in kBudgetLimits. They match the counter positions up to 13; after that kWorkCounters
// has membership_bytes at 14 and output_bytes at 15, while the limits have output_bytes at 14.
constexpr size_t kRowsWrittenLimit = 12;
constexpr size_t kGroupsLimit = 13;
constexpr size_t kOutputBytesLimit = 14;

// The counter each limit slot is reduced by.
uint64_t QueryWork::* counter_of_limit(size_t slot) { return kWorkCounters[slot == kOutputBytesLimit ? 15 : slot]; }

// Whole microseconds from `from` to `to`, 0 when `to` is not later. The
// instants are compared before they are subtracted: a deadline far in the
// past (Instant::min()) would overflow the difference.
uint64_t whole_micros(Instant from, Instant to) {
  if (to <= from) return 0;
  // The cast truncates, so 1.9 microseconds counts as 1.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

// The statement's limit of a metered resource.
uint64_t statement_limit(const QueryBudget& budget, size_t resource) {
  // This must come before the slot lookup: resource 14 would map to slot 14, which holds the
  // output_bytes limit.
  if (resource == static_cast<size_t>(store::BudgetResource::MembershipBytes)) return kMembershipBytesLimit;
  return budget.*kBudgetLimits[budget_limit_slot(resource)];
}

}  // namespace

void fold_page_work(QueryWork& total, const QueryWork& page) {
  for (auto counter : kWorkCounters) {
    uint64_t& sum = total.*counter;
    // Gauges keep the peak: pages of 5 and 3 groups leave 5, not 8.
    if (counter == &QueryWork::groups || counter == &QueryWork::membership_bytes) {
      sum = std::max(sum, page.*counter);
    } else if (__builtin_add_overflow(sum, page.*counter, &sum)) {
      // The builtin has already stored the wrapped sum, so it is overwritten.
      sum = kUnlimited;
    }
  }
  // These counters and the gauges below are not in kWorkCounters, so the first loop misses them.
  for (auto counter : {&QueryWork::row_decodes, &QueryWork::binding_rows, &QueryWork::path_states}) {
    if (__builtin_add_overflow(total.*counter, page.*counter, &(total.*counter))) total.*counter = kUnlimited;
  }
  for (auto gauge : {&QueryWork::queue_entries, &QueryWork::predecessor_arcs, &QueryWork::sort_bytes,
                     &QueryWork::list_bytes}) {
    total.*gauge = std::max(total.*gauge, page.*gauge);
  }
}

QueryError restate_budget_failure(QueryError e, const QueryBudget& statement, const QueryWork& spent) {
  if (e.kind() != QueryError::Kind::BudgetExceeded) return e;
  const store::BudgetResource resource = e.error().resource();
  const auto r = static_cast<size_t>(resource);
  uint64_t s = 0;
  uint64_t t = 0;
  if (resource == store::BudgetResource::BindingRows) {
    s = spent.binding_rows;
    t = statement.binding_rows;
  } else if (resource == store::BudgetResource::PathStates) {
    s = spent.path_states;
    t = statement.path_states;
  } else if (r < kMetered) {
    s = spent.*kWorkCounters[r];
    t = statement_limit(statement, r);
  } else {
    // The other resources from Deadline on are per page or not counted:
    // nothing was spent of them that a restatement could add.
    return e;
  }
  // With a statement limit of 100 and 30 spent, only an error naming limit 70 is restated: 71
  // attempted becomes limit 100, attempted 101. The t < s test keeps the subtraction from
  // wrapping. An error already restated names 100, no longer matches and passes through unchanged.
  if (s == 0 || t < s || t - s != e.error().limit()) return e;
  uint64_t attempted;
  if (__builtin_add_overflow(e.error().attempted(), s, &attempted)) attempted = kUnlimited;
  return QueryError::budget_exceeded(e.error().resource(), t, attempted);
}

BudgetMeter::BudgetMeter(const QueryBudget& budget, const QueryWork& spent, const InterruptCheck* interrupt)
    : interrupt_(interrupt), deadline_(budget.deadline) {
  for (size_t slot = 0; slot < limits_.size(); ++slot) {
    const uint64_t limit = budget.*kBudgetLimits[slot];
    // Since these two limits ignore earlier work, their errors already name the statement's limit.
    if (slot == kRowsWrittenLimit || slot == kGroupsLimit) {
      limits_[slot] = limit;
    } else {
      const uint64_t done = spent.*counter_of_limit(slot);
      // A limit of 100 with 130 spent gives 0 rather than a wrapped, huge allowance.
      limits_[slot] = limit > done ? limit - done : 0;
    }
  }
  // The deadline error measures both its durations from this instant.
  if (deadline_) started_ = MonotonicClock::now();
}

uint64_t BudgetMeter::limit(store::BudgetResource resource) const {
  const auto r = static_cast<size_t>(resource);
  if (resource == store::BudgetResource::MembershipBytes) return kMembershipBytesLimit;
  // With a limit of 0, any nonzero charge to these resources is refused.
  if (r >= kMetered) return 0;
  return limits_[budget_limit_slot(r)];
}

uint64_t BudgetMeter::left(store::BudgetResource resource) const {
  const auto r = static_cast<size_t>(resource);
  if (r >= kMetered) return 0;
  const uint64_t cap = limit(resource);
  const uint64_t used = used_.*kWorkCounters[r];
  return cap > used ? cap - used : 0;
}

// Dereferences deadline_ and started_, so both must be set, as check_deadline ensures. Resetting
// the counter makes the next 1023 tests skip the clock.
QueryResult<void> BudgetMeter::read_clock() {
  steps_ = 0;
  const Instant now = MonotonicClock::now();
  // Reaching the deadline exactly already fails.
  if (now < *deadline_) return {};
  return std::unexpected(QueryError::budget_exceeded(
      store::BudgetResource::Deadline, whole_micros(*started_, *deadline_), whole_micros(*started_, now)));
}

// MembershipBytes charges are settled here even when they fit, because add() has no limit slot for
// them. The counter is written only after both tests pass.
QueryResult<void> BudgetMeter::add_checked(store::BudgetResource resource, uint64_t amount) {
  const auto r = static_cast<size_t>(resource);
  uint64_t& counter = r < kMetered ? used_.*kWorkCounters[r] : unmetered_;
  const uint64_t limit = this->limit(resource);
  uint64_t sum;
  // Overflow is tested first because a wrapped sum could be small enough to pass the limit test.
  if (__builtin_add_overflow(counter, amount, &sum)) {
    return std::unexpected(QueryError::budget_exceeded(resource, limit, kUnlimited));
  }
  if (sum > limit) return std::unexpected(QueryError::budget_exceeded(resource, limit, sum));
  counter = sum;
  return {};
}

store::Result<void> BudgetMeter::charge_spatial_posting(std::optional<QueryError>& budget_slot) {
  QueryResult<void> outcome = check();
  // A failed check skips the charge, so the posting is not counted.
  if (outcome) outcome = add(store::BudgetResource::SpatialPostings, 1);
  if (outcome) return {};
  QueryError& e = outcome.error();
  switch (e.kind()) {
    case QueryError::Kind::Database: return std::unexpected(std::move(e).into_engine());
    case QueryError::Kind::Cancelled: return std::unexpected(store::Error::cancelled());
    case QueryError::Kind::BudgetExceeded: break;
  }
  // Only a budget failure reaches this point; the other kinds return above and leave the slot as
  // it was.
  budget_slot = std::move(e);
  return std::unexpected(store::Error::invalid_input("query budget"));
}

}  // namespace dravino::engine::run

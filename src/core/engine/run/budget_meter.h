// The bounds of a query run. A QueryBudget holds one limit per counted
// resource and an optional deadline; a BudgetMeter, built per page from the
// budget less the work earlier pages spent, is charged by every cursor step,
// read and expansion of the page and fails the run when a charge would pass
// a limit, the deadline has gone by or the interrupt check asks to stop.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "core/engine/run/query_error.h"
#include "core/engine/store/budget_resource.h"

namespace dravino::engine::run {

using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

inline constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
// MembershipBytes has this fixed limit and no budget field.
inline constexpr uint64_t kMembershipBytesLimit = 8'388'608;

// Per statement; every page of one run shares it. kUnlimited means no limit.
struct QueryBudget {
  uint64_t candidates = kUnlimited;
  uint64_t primary_reads = kUnlimited;
  uint64_t scalar_postings = kUnlimited;
  uint64_t graph_edges = kUnlimited;
  uint64_t graph_visited = kUnlimited;
  uint64_t spatial_postings = kUnlimited;
  uint64_t text_postings = kUnlimited;
  uint64_t text_tokens = kUnlimited;
  uint64_t vector_locators = kUnlimited;
  uint64_t vector_sidecars = kUnlimited;
  uint64_t vector_lanes = kUnlimited;
  uint64_t key_postings = kUnlimited;
  uint64_t rows_written = kUnlimited;
  uint64_t groups = kUnlimited;
  uint64_t output_bytes = kUnlimited;
  // The GQL runtime's own resources, which its accounting meters.
  uint64_t binding_rows = kUnlimited;
  uint64_t path_states = kUnlimited;
  uint64_t queue_entries = kUnlimited;
  uint64_t predecessor_arcs = kUnlimited;
  uint64_t sort_bytes = kUnlimited;
  uint64_t list_bytes = kUnlimited;
  std::optional<Instant> deadline;
};

// The work counters of one run. Each belongs to the resource of the same
// name, except row_decodes, which no limit bounds.
struct QueryWork {
  uint64_t candidates = 0;
  uint64_t primary_reads = 0;
  uint64_t row_decodes = 0;
  uint64_t scalar_postings = 0;
  uint64_t graph_edges = 0;
  uint64_t graph_visited = 0;
  uint64_t spatial_postings = 0;
  uint64_t text_postings = 0;
  uint64_t text_tokens = 0;
  uint64_t vector_locators = 0;
  uint64_t vector_sidecars = 0;
  uint64_t vector_lanes = 0;
  uint64_t key_postings = 0;
  uint64_t rows_written = 0;
  uint64_t groups = 0;
  uint64_t membership_bytes = 0;
  uint64_t output_bytes = 0;
  // The GQL runtime's: rows and search states made, and the peaks of the
  // memory its operators held.
  uint64_t binding_rows = 0;
  uint64_t path_states = 0;
  uint64_t queue_entries = 0;
  uint64_t predecessor_arcs = 0;
  uint64_t sort_bytes = 0;
  uint64_t list_bytes = 0;

  // Counts a stored row decoded for scoring or filtering, saturating.
  void count_row_decode() {
    if (row_decodes != kUnlimited) ++row_decodes;
  }
  bool operator==(const QueryWork&) const = default;
};

// The work counter of each resource numbered 0 to 15, by resource number;
// those from Deadline on have none.
inline constexpr std::array<uint64_t QueryWork::*, 16> kWorkCounters = {
    &QueryWork::candidates,      &QueryWork::primary_reads,   &QueryWork::scalar_postings,
    &QueryWork::graph_edges,     &QueryWork::graph_visited,   &QueryWork::spatial_postings,
    &QueryWork::text_postings,   &QueryWork::text_tokens,     &QueryWork::vector_locators,
    &QueryWork::vector_sidecars, &QueryWork::vector_lanes,    &QueryWork::key_postings,
    &QueryWork::rows_written,    &QueryWork::groups,          &QueryWork::membership_bytes,
    &QueryWork::output_bytes};

// The slot of a meter's limits that charges of a resource with a work
// counter meet; MembershipBytes, whose limit is fixed, has none.
constexpr size_t budget_limit_slot(size_t resource) { return resource == 15 ? 14 : resource; }

// Adds one page's work to the run's total, counter by counter (saturating),
// except the per-page gauges (groups, membership_bytes and the four held
// GQL resources): the total keeps the larger of the two.
void fold_page_work(QueryWork& total, const QueryWork& page);

// A page's meter meets the statement's limits less what earlier pages spent,
// so its BudgetExceeded names a page limit. Restated against the statement:
// when the run had spent S > 0 of the resource, its statement limit T is at
// least S and T - S is the page's limit, the error becomes { resource, T,
// attempted + S (saturating) }; anything else is returned unchanged.
// BindingRows and PathStates, which carry over between pages the same way,
// are restated alike.
QueryError restate_budget_failure(QueryError e, const QueryBudget& statement, const QueryWork& spent);

// Answers whether the statement has been interrupted. It may read a flag
// that another thread sets, and must not block.
using InterruptCheck = std::function<bool()>;

class BudgetMeter {
 public:
  // A meter over what the run has left: each limit is the budget's less the
  // same resource's `spent` work, saturating at 0, except rows_written and
  // groups, which are taken whole. The clock is read only when the budget
  // has a deadline. `interrupt`, when given, must outlive the meter.
  BudgetMeter(const QueryBudget& budget, const QueryWork& spent, const InterruptCheck* interrupt);
  explicit BudgetMeter(const QueryBudget& budget, const InterruptCheck* interrupt = nullptr)
      : BudgetMeter(budget, QueryWork{}, interrupt) {}

  // The deadline test: without a deadline it does nothing; with one it
  // reads the clock on its first call and on every 1024th after that.
  QueryResult<void> check_deadline() {
    if (!deadline_ || !started_ || ++steps_ < 1024) return {};
    return read_clock();
  }
  // The interrupt check (Cancelled), then the deadline test. A meter built
  // without an interrupt check runs the deadline test alone.
  QueryResult<void> check() {
    if (interrupt_ && (*interrupt_)()) return std::unexpected(QueryError::cancelled());
    return check_deadline();
  }
  // The test a caller runs at each step: check(), or check_deadline() alone
  // where the caller reads no interrupt.
  enum class Step : uint8_t { Deadline, InterruptThenDeadline };
  QueryResult<void> check(Step step) { return step == Step::Deadline ? check_deadline() : check(); }
  // check(), then add(). A refused charge leaves the counter unchanged.
  QueryResult<void> charge(store::BudgetResource resource, uint64_t amount) {
    if (auto tested = check(); !tested) return tested;
    return add(resource, amount);
  }
  // The arithmetic of a charge without its test, for callers that have just
  // run the test themselves: BudgetExceeded { resource, limit, sum } when
  // the sum passes the limit, with attempted = u64::MAX when it overflows.
  // Resources from Deadline on share one counter whose limit is 0.
  QueryResult<void> add(store::BudgetResource resource, uint64_t amount) {
    // A charge that a resource's own limit admits, as nearly every one is,
    // is settled here; add_checked answers every charge alike.
    const auto r = static_cast<size_t>(resource);
    if (r < kWorkCounters.size() && resource != store::BudgetResource::MembershipBytes) {
      uint64_t& counter = used_.*kWorkCounters[r];
      uint64_t sum;
      if (!__builtin_add_overflow(counter, amount, &sum) && sum <= limits_[budget_limit_slot(r)]) {
        counter = sum;
        return {};
      }
    }
    return add_checked(resource, amount);
  }
  // The charge hook of the nearest ring walk: check(), then one
  // SpatialPostings. The walk speaks engine errors, so a budget failure is
  // parked in `budget_slot` (replacing what it held) and answered with
  // InvalidInput "query budget"; Cancelled and engine errors pass as such.
  store::Result<void> charge_spatial_posting(std::optional<QueryError>& budget_slot);

  const QueryWork& used() const { return used_; }
  QueryWork& used() { return used_; }
  // The remaining limit that charges of `resource` meet.
  uint64_t limit(store::BudgetResource resource) const;
  // What charges of `resource` may still add: its limit less its count,
  // never below 0.
  uint64_t left(store::BudgetResource resource) const;
  uint64_t unmetered() const { return unmetered_; }
  // The interrupt check the meter asks, if it was given one.
  const InterruptCheck* interrupt_check() const { return interrupt_; }
  // The deadline test's step counter: 1023 until the first clock reading.
  uint64_t steps() const { return steps_; }

 private:
  // The deadline test's clock reading, on the steps that make one.
  QueryResult<void> read_clock();
  // add() in full: the charges its own test leaves, and every refusal.
  QueryResult<void> add_checked(store::BudgetResource resource, uint64_t amount);

  QueryWork used_;
  uint64_t steps_ = 1023;
  uint64_t unmetered_ = 0;
  const InterruptCheck* interrupt_ = nullptr;
  std::array<uint64_t, 15> limits_{};
  std::optional<Instant> deadline_;
  std::optional<Instant> started_;
};

}  // namespace dravino::engine::run

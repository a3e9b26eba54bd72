/*
 * Checks how a query's resource use is held to its budget, within one page and across pages. A
 * meter is built from a budget, optionally with the work spent by earlier pages, and then takes
 * charges that either move a counter or are refused and leave it alone. When a page ends its work
 * is folded into the run, and a failure seen by a page is restated in the numbers of the whole
 * statement. Deadlines and interrupts are polled through the same meter, with the clock read only
 * now and then.
 */
#include "core/engine/run/budget_meter.h"

#include <gtest/gtest.h>

#include <thread>

namespace dravino::engine::run {
namespace {

using namespace std::chrono_literals;

std::string failure(const QueryResult<void>& r) { return r ? "ok" : r.error().display(); }

// Builds the text a refusal displays; doubled braces print as single ones in fmt. The attempted
// number is the total the charge would have reached, not the size of the charge.
std::string exceeded(std::string_view resource, uint64_t limit, uint64_t attempted) {
  return fmt::format("BudgetExceeded {{ resource: {}, limit: {}, attempted: {} }}", resource, limit, attempted);
}

TEST(BudgetMeterTest, ChargesMeetLimitsWithoutMovingRefusedCounters) {
  QueryBudget budget;
  budget.candidates = 10;
  BudgetMeter meter(budget);
  EXPECT_EQ(failure(meter.charge(store::BudgetResource::Candidates, 10)), "ok");  // exactly the limit
  EXPECT_EQ(failure(meter.charge(store::BudgetResource::Candidates, 0)), "ok");   // zero fits at the limit
  EXPECT_EQ(failure(meter.charge(store::BudgetResource::Candidates, 1)), exceeded("Candidates", 10, 11));
  // The refused charge left the counter at 10, so the meter still reports work that was really
  // admitted.
  EXPECT_EQ(meter.used().candidates, 10u);

  // An overflowing sum reports u64::MAX, even against no limit.
  EXPECT_EQ(failure(meter.charge(store::BudgetResource::OutputBytes, 5)), "ok");
  // In 64 bits 5 plus the maximum would wrap to 4 and look affordable. The sum is checked for
  // overflow, so it is refused even though the limit is the maximum itself.
  EXPECT_EQ(failure(meter.charge(store::BudgetResource::OutputBytes, kUnlimited)),
            exceeded("OutputBytes", kUnlimited, kUnlimited));
  EXPECT_EQ(meter.used().output_bytes, 5u);
}

TEST(BudgetMeterTest, FixedAndUnmeteredLimits) {
  BudgetMeter meter(QueryBudget{});
  // This limit comes from a constant and holds even for a default budget.
  EXPECT_EQ(meter.limit(store::BudgetResource::MembershipBytes), kMembershipBytesLimit);
  EXPECT_EQ(failure(meter.charge(store::BudgetResource::MembershipBytes, kMembershipBytesLimit)), "ok");
  EXPECT_EQ(failure(meter.charge(store::BudgetResource::MembershipBytes, 1)),
            exceeded("MembershipBytes", kMembershipBytesLimit, kMembershipBytesLimit + 1));

  // In a default budget these limits are 0, not unlimited: a charge of nothing passes and the
  // first unit is refused.
  for (auto r : {store::BudgetResource::Deadline, store::BudgetResource::BindingRows, store::BudgetResource::PathStates,
                 store::BudgetResource::QueueEntries, store::BudgetResource::PredecessorArcs,
                 store::BudgetResource::SortBytes, store::BudgetResource::ListBytes}) {
    EXPECT_EQ(failure(meter.charge(r, 0)), "ok");
    EXPECT_EQ(failure(meter.charge(r, 1)), exceeded(store::budget_resource_name(r), 0, 1));
  }
  EXPECT_EQ(meter.unmetered(), 0u);
}

TEST(BudgetMeterTest, LaterPagesSeeWhatEarlierPagesLeft) {
  QueryBudget budget;
  budget.candidates = 10;
  budget.text_tokens = 3;
  budget.output_bytes = 100;
  budget.rows_written = 10;
  budget.groups = 10;
  QueryWork spent;
  spent.candidates = 7;
  spent.text_tokens = 9;  // more than the budget: nothing is left
  spent.output_bytes = 40;
  spent.rows_written = 5;
  spent.groups = 5;
  BudgetMeter meter(budget, spent, nullptr);
  // The page may use 10 - 7 = 3, and its own count starts at zero, so a charge of 4 reports 3 and
  // 4 rather than 10 and 11.
  EXPECT_EQ(failure(meter.charge(store::BudgetResource::Candidates, 4)), exceeded("Candidates", 3, 4));
  // 3 - 9 is held at 0; an unsigned subtraction would wrap to an almost unlimited allowance.
  EXPECT_EQ(meter.limit(store::BudgetResource::TextTokens), 0u);
  EXPECT_EQ(meter.limit(store::BudgetResource::OutputBytes), 60u);
  // Rows written and groups keep their full limit of 10 although 5 are already spent, unlike the
  // counters above.
  EXPECT_EQ(meter.limit(store::BudgetResource::RowsWritten), 10u);
  EXPECT_EQ(meter.limit(store::BudgetResource::Groups), 10u);
  EXPECT_EQ(meter.limit(store::BudgetResource::PrimaryReads), kUnlimited);
}

TEST(BudgetMeterTest, PageWorkFoldsIntoTheRunAndPageFailuresAreRestated) {
  QueryBudget budget;
  budget.candidates = 10;
  budget.rows_written = 4;
  QueryWork run;
  for (const uint64_t groups : {5u, 3u}) {
    QueryWork page;
    page.candidates = 3;
    page.groups = groups;
    // Runs against groups: the pages hold 5 and 3 groups but 3 and 5 bytes. One peak falls on the
    // first page and the other on the second, so keeping just the first or last page's value would
    // fail.
    page.membership_bytes = 8 - groups;
    page.row_decodes = 1;
    fold_page_work(run, page);
  }
  EXPECT_EQ(run.candidates, 6u);
  EXPECT_EQ(run.row_decodes, 2u);
  EXPECT_EQ(run.groups, 5u);
  EXPECT_EQ(run.membership_bytes, 5u);
  QueryWork full;
  full.primary_reads = kUnlimited;
  fold_page_work(run, full);
  EXPECT_EQ(run.primary_reads, kUnlimited);

  QueryWork spent;
  spent.candidates = 7;
  BudgetMeter page(budget, spent, nullptr);
  const auto refused = page.charge(store::BudgetResource::Candidates, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), exceeded("Candidates", 3, 4));
  // Restating adds the earlier spending to both numbers: 3 + 7 = 10 and 4 + 7 = 11, which is the
  // limit the statement was given.
  EXPECT_EQ(restate_budget_failure(refused.error(), budget, spent).display(), exceeded("Candidates", 10, 11));
  // Nothing spent before: the page's limit was the statement's.
  EXPECT_EQ(restate_budget_failure(refused.error(), budget, QueryWork{}).display(), exceeded("Candidates", 3, 4));

  // A limit the page meter takes whole is never restated, nor an error of
  // another kind.
  spent.rows_written = 2;
  const auto written = QueryError::budget_exceeded(store::BudgetResource::RowsWritten, 4, 5);
  EXPECT_EQ(restate_budget_failure(written, budget, spent).display(), exceeded("RowsWritten", 4, 5));
  EXPECT_EQ(restate_budget_failure(QueryError::cancelled(), budget, spent).display(), "Cancelled");
  spent.membership_bytes = 8;
  // Membership bytes fold by their peak, yet their failures are restated like a sum: the 8 bytes
  // go back onto the limit, and 9 becomes 17.
  const auto bytes = QueryError::budget_exceeded(store::BudgetResource::MembershipBytes, kMembershipBytesLimit - 8, 9);
  EXPECT_EQ(restate_budget_failure(bytes, budget, spent).display(),
            exceeded("MembershipBytes", kMembershipBytesLimit, 17));
}

TEST(BudgetMeterTest, GqlCountersAddAcrossPagesAndHeldGaugesKeepTheirPeak) {
  QueryWork run;
  // The larger page comes first, so keeping the latest value would give 100. The offsets of 1 to 3
  // make each gauge distinct, which shows up two fields being swapped.
  for (const uint64_t held : {300u, 100u}) {
    QueryWork page;
    page.binding_rows = 4;
    page.path_states = 2;
    page.queue_entries = held;
    page.predecessor_arcs = held + 1;
    page.sort_bytes = held + 2;
    page.list_bytes = held + 3;
    fold_page_work(run, page);
  }
  EXPECT_EQ(run.binding_rows, 8u);
  EXPECT_EQ(run.path_states, 4u);
  EXPECT_EQ(run.queue_entries, 300u);
  EXPECT_EQ(run.predecessor_arcs, 301u);
  EXPECT_EQ(run.sort_bytes, 302u);
  EXPECT_EQ(run.list_bytes, 303u);

  // Binding rows and path states are the statement's; the held gauges are
  // each page's own and never restated.
  QueryBudget budget;
  budget.binding_rows = 10;
  budget.path_states = 6;
  budget.sort_bytes = 500;
  QueryWork spent;
  spent.binding_rows = 7;
  spent.path_states = 5;
  spent.sort_bytes = 400;
  using store::BudgetResource;
  struct Case {
    BudgetResource resource;
    uint64_t page_limit, attempted;
    std::string expected;
  };
  // The page limits are what is left, 10 - 7 = 3 and 6 - 5 = 1, and restating adds the 7 and 5
  // back. Sort bytes stay at 500 and 501 despite the 400 spent.
  for (const Case& k : {Case{BudgetResource::BindingRows, 3, 4, exceeded("BindingRows", 10, 11)},
                        Case{BudgetResource::PathStates, 1, 2, exceeded("PathStates", 6, 7)},
                        Case{BudgetResource::SortBytes, 500, 501, exceeded("SortBytes", 500, 501)}}) {
    const auto e = QueryError::budget_exceeded(k.resource, k.page_limit, k.attempted);
    EXPECT_EQ(restate_budget_failure(e, budget, spent).display(), k.expected);
  }
}

TEST(BudgetMeterTest, WithoutDeadlineNothingIsCounted) {
  BudgetMeter meter(QueryBudget{});
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(meter.check());
  // The step counter starts at 1023, so that the first deadline test reads the clock. With no
  // deadline it does not move, however often check is called.
  EXPECT_EQ(meter.steps(), 1023u);
}

TEST(BudgetMeterTest, PassedDeadlineFailsTheFirstTest) {
  // The earliest instant there is must not overflow the microsecond count.
  for (const Instant deadline : {MonotonicClock::now() - 5ms, Instant::min()}) {
    QueryBudget budget;
    budget.deadline = deadline;
    BudgetMeter meter(budget);
    const auto r = meter.check_deadline();
    ASSERT_FALSE(r);
    const store::Error& e = r.error().error();
    EXPECT_EQ(r.error().kind(), QueryError::Kind::BudgetExceeded);
    EXPECT_EQ(e.resource(), store::BudgetResource::Deadline);
    // Times are microseconds from the meter's start, and a deadline before that counts as 0. The
    // next check allows a minute of elapsed time, which a wrapped difference would far exceed.
    EXPECT_EQ(e.limit(), 0u);  // the deadline lies before the meter's start
    EXPECT_LT(e.attempted(), 60'000'000u);
  }
}

TEST(BudgetMeterTest, DeadlineIsReadOnTheFirstAndEvery1024thTest) {
  QueryBudget budget;
  budget.deadline = MonotonicClock::now() + 500ms;
  BudgetMeter meter(budget);
  ASSERT_TRUE(meter.check_deadline());  // reads the clock
  EXPECT_EQ(meter.steps(), 0u);
  // From here any clock reading would fail, so the 1023 successes below prove that the clock was
  // not read. It also means a passed deadline can go unnoticed for that many tests.
  std::this_thread::sleep_until(*budget.deadline + 1ms);
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(meter.check_deadline()) << i;  // no clock reading
  EXPECT_EQ(meter.steps(), 1023u);
  const auto r = meter.check_deadline();
  ASSERT_FALSE(r);
  const store::Error& e = r.error().error();
  EXPECT_EQ(e.resource(), store::BudgetResource::Deadline);
  EXPECT_GT(e.limit(), 0u);
  // The deadline was taken before the meter was built, so at most 500 ms remain from the meter's
  // start.
  EXPECT_LE(e.limit(), 500'000u);
  EXPECT_GT(e.attempted(), e.limit());
  EXPECT_EQ(meter.steps(), 0u);
}

TEST(BudgetMeterTest, InterruptComesBeforeTheDeadline) {
  QueryBudget budget;
  budget.deadline = MonotonicClock::now() - 1ms;
  const InterruptCheck cancelled = [] { return true; };
  BudgetMeter meter(budget, &cancelled);
  EXPECT_EQ(failure(meter.check()), "Cancelled");
  EXPECT_EQ(meter.steps(), 1023u);  // the deadline was not looked at
  // A charge polls the interrupt before it counts, so a cancelled query's counters stay put.
  // check_deadline does not poll it, which is why the same meter reports the deadline below.
  EXPECT_EQ(failure(meter.charge(store::BudgetResource::Candidates, 1)), "Cancelled");
  EXPECT_EQ(meter.used().candidates, 0u);
  EXPECT_EQ(meter.check_deadline().error().error().resource(), store::BudgetResource::Deadline);
}

TEST(BudgetMeterTest, SpatialPostingChargeParksBudgetFailures) {
  QueryBudget budget;
  budget.spatial_postings = 1;
  bool stop = false;
  const InterruptCheck interrupt = [&] { return stop; };
  BudgetMeter meter(budget, &interrupt);
  std::optional<QueryError> slot;

  EXPECT_TRUE(meter.charge_spatial_posting(slot));
  EXPECT_EQ(meter.used().spatial_postings, 1u);
  EXPECT_FALSE(slot);

  auto r = meter.charge_spatial_posting(slot);
  ASSERT_FALSE(r);
  // The store's error type gets only a generic refusal here, while the real budget failure is left
  // in the slot. The caller must look at the slot to report the right error.
  EXPECT_EQ(r.error().display(), "InvalidInput(\"query budget\")");
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->display(), exceeded("SpatialPostings", 1, 2));
  EXPECT_EQ(meter.used().spatial_postings, 1u);

  stop = true;
  // Emptied so that the last check can show that a cancellation comes back directly and parks
  // nothing.
  slot.reset();
  r = meter.charge_spatial_posting(slot);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), store::Error::Kind::Cancelled);
  EXPECT_FALSE(slot);
}

TEST(BudgetMeterTest, EngineErrorsKeepTheirVariant) {
  // Wrapping must keep the kind, SQLSTATE and message, since callers tell a duplicate key from
  // other failures by them.
  const QueryError e = QueryError::from_engine(store::Error::constraint("23505", "duplicate key"));
  ASSERT_EQ(e.kind(), QueryError::Kind::Database);
  EXPECT_EQ(e.error().kind(), store::Error::Kind::Constraint);
  EXPECT_EQ(e.error().sqlstate(), "23505");
  EXPECT_EQ(e.error().message(), "duplicate key");
}

}  // namespace
}  // namespace dravino::engine::run

/*
 * Serves an admitted aggregate page by page, with the plan as the only state kept between calls. A
 * call first tests interrupt and deadline, then the group limit, then the live count, and only
 * after those prepares the membership sets and enters a strategy. Streaming and skip-scan write
 * straight into the page, while hashed and posting-join plans fill finished_rows once and later
 * calls drain it. The emitted count and the done flag are settled last, from whichever source gave
 * the rows.
 */
#include "core/engine/query/aggregate/aggregate_page.h"

#include <algorithm>

#include "core/engine/query/aggregate/finish_group.h"
#include "core/engine/query/aggregate/strategies.h"
#include "core/engine/query/plan/membership_preparation.h"

namespace dravino::engine::query::aggregate {

using run::QueryResult;

namespace {

AggregatePage empty_done_page(const run::BudgetMeter& meter) { return AggregatePage{{}, true, meter.used()}; }

// The count(*) of the live row count, finished as the keyless group.
QueryResult<AggregatePage> live_count_page(AggregatePlan& plan, uint64_t count, const run::BudgetMeter& meter) {
  // Marked done before HAVING runs, so a dropped row still ends the aggregate: the page is then
  // empty and done, and groups_emitted stays as it was.
  plan.done = true;
  plan.groups_seen = 1;
  OpenGroup group = open_group(plan.accumulators, std::nullopt);
  for (AccumulatorState& state : group.states) state.count = count;
  auto row = finish_group(std::move(group), plan.having);
  if (!row) return run::query_failure(std::move(row.error()));
  AggregatePage page = empty_done_page(meter);
  if (*row) {
    page.rows.push_back(std::move(**row));
    plan.groups_emitted = plan.groups_emitted == UINT64_MAX ? UINT64_MAX : plan.groups_emitted + 1;
  }
  return page;
}

// Hands out the first `page_size` finished rows.
void drain(AggregatePlan& plan, uint64_t page_size, std::vector<GroupRow>& rows) {
  std::vector<GroupRow>& finished = *plan.finished_rows;
  // With 20,000 finished rows and no limit, successive pages take 8,192, 8,192 and 3,616.
  const auto take = static_cast<ptrdiff_t>(std::min<uint64_t>(page_size, finished.size()));
  rows.assign(std::make_move_iterator(finished.begin()), std::make_move_iterator(finished.begin() + take));
  // The moved-from rows must go, because an empty finished_rows is what marks the last page.
  finished.erase(finished.begin(), finished.begin() + take);
}

}  // namespace

QueryResult<AggregatePage> aggregate_page(AggregatePlan& plan, const AggregateRun& run) {
  run::QueryBudget budget;
  budget.groups = plan.groups_cap;
  budget.deadline = run.deadline;
  run::BudgetMeter meter(budget, run.interrupt);
  AggregateMeter m{meter, run.interrupt != nullptr ? run::BudgetMeter::Step::InterruptThenDeadline
                                                   : run::BudgetMeter::Step::Deadline};
  if (auto ok = m.check(); !ok) return std::unexpected(std::move(ok.error()));

  uint64_t remaining = UINT64_MAX;
  // The min keeps the subtraction from wrapping: limit 10 with 4 emitted leaves 6, and limit 0
  // leaves 0. Without a limit, remaining stays at UINT64_MAX.
  if (plan.group_limit) remaining = *plan.group_limit - std::min(*plan.group_limit, plan.groups_emitted);
  if (remaining == 0) return empty_done_page(meter);
  if (plan.live_count) {
    if (plan.done) return empty_done_page(meter);
    return live_count_page(plan, *plan.live_count, meter);
  }
  // Prepared once ahead of the loop, so a posting join that turns into its fallback shape does not
  // prepare them again.
  if (auto ok = plan::prepare_membership_sets(plan.query, meter, m.step); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const uint64_t page_size = std::min(remaining, kAggregatePageGroups);

  AggregatePage page;
  bool walked = false;
  // Only a posting join goes round again. It must have set finished_rows or changed the shape by
  // then, or the loop would not end.
  for (;;) {
    if (plan.shape == AggregateShape::PostingJoin && !plan.finished_rows) {
      if (auto ok = posting_join(plan, m); !ok) return std::unexpected(std::move(ok.error()));
      continue;  // joined, or turned into its fallback shape
    }
    // The test is for presence, not for rows: an aggregate that finished with no groups holds an
    // empty vector and is not computed a second time.
    if (plan.shape == AggregateShape::Hashed && !plan.finished_rows) {
      if (auto ok = hashed_fold(plan, m); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (plan.shape == AggregateShape::Streaming || plan.shape == AggregateShape::SkipScan) {
      if (plan.done) return empty_done_page(meter);
      auto ok = plan.shape == AggregateShape::Streaming ? streaming_fold(plan, m, page_size, page.rows)
                                                        : skip_scan(plan, m, page_size, page.rows);
      if (!ok) return std::unexpected(std::move(ok.error()));
      walked = true;
    } else {
      drain(plan, page_size, page.rows);
    }
    break;
  }

  const uint64_t count = page.rows.size();
  if (plan.groups_emitted > UINT64_MAX - count) {
    return run::query_failure(Error::invalid_input("aggregate group count overflow"));
  }
  plan.groups_emitted += count;
  const bool limit_reached = plan.group_limit && plan.groups_emitted >= *plan.group_limit;
  // finished_rows is read only when nothing was walked, since walking plans need not have it. A
  // drain that takes the last row is already done, so exactly 8,192 groups need one page.
  page.done = limit_reached || (walked ? plan.done : plan.finished_rows->empty());
  page.work = meter.used();
  return page;
}

}  // namespace dravino::engine::query::aggregate

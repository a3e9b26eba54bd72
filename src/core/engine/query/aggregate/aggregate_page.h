// aggregate_page: one page of an admitted aggregate, at most 8,192 finished
// groups, by the plan's strategy; the plan keeps the cursor between pages.
// Streaming and skip-scan plans walk on from their resume point each page;
// hashed and posting-join plans compute every group in their first call and
// hand the finished rows out page by page. Each page has its own meter,
// unlimited but for Groups (the plan's cap), with the statement's deadline
// and interrupt check.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/query/aggregate/aggregate_plan.h"
#include "core/engine/query/aggregate/group_row.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::engine::query::aggregate {

inline constexpr uint64_t kAggregatePageGroups = 8192;

struct AggregatePage {
  std::vector<GroupRow> rows;
  bool done = false;
  run::QueryWork work;  // the page's meter's counters
};

// What an aggregate keeps of its statement's budget: the deadline, and the
// interrupt check (which must outlive every page).
struct AggregateRun {
  std::optional<run::Instant> deadline;
  const run::InterruptCheck* interrupt = nullptr;
};

// The next page. A plan answered by the live row count gives its one row
// (through HAVING and the group limit) and is done; a group limit that is
// reached gives an empty done page without reading. Cancelled, the
// deadline's BudgetExceeded, BudgetExceeded { Groups, cap, attempted },
// the membership sets' overflows, the strategies' errors; InvalidInput
// "aggregate group count overflow". A failed page leaves the cursor that
// earlier pages left.
run::QueryResult<AggregatePage> aggregate_page(AggregatePlan& plan, const AggregateRun& run = {});

}  // namespace dravino::engine::query::aggregate

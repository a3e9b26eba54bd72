// drive_query_page: one page of a prepared query. It builds the page's
// meter, builds the query's membership sets once, serves the page from the
// winners an earlier page ranked beyond its own when there are any, and
// otherwise runs the query's traversals and hands the page to the ranked
// executor. A failed page leaves the pending winners and the nearest walk
// as they were, so the caller may ask for the same page again; sets built
// during it stay built.
#pragma once

#include <cstdint>

#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/query/rank/rank_request.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::engine::query::plan {

// The budget of a cursor whose pages share one: every page's meter starts
// from what the earlier pages left, and a page that succeeds adds its work
// to `spent`.
struct StatementBudget {
  const run::QueryBudget& budget;
  run::QueryWork& spent;
  const run::InterruptCheck* interrupt = nullptr;
};

// A page of at most `page_size` rows (1..8192, else InvalidInput "query
// page size requires 1..8192 rows") under the whole of `budget`. A query
// whose limit is reached gets an empty done page with no work, nothing
// read and no clock reading. A boolean filter whose set overflows fails
// with BudgetExceeded { MembershipBytes, 8,388,608, 8,388,609 }, a traversal
// node predicate's with { ScalarPostings or SpatialPostings, 1,048,576,
// 1,048,577 }; a scalar or point filter's overflow is left to the row test.
// Unsupported for an order the ranked executor does not rank yet. The
// page's rows come from assemble_page, or from `assemble` when the caller
// wants something else of the winners (the write pass takes their ids).
run::QueryResult<rank::QueryPage> drive_query_page(uint64_t page_size, PreparedQuery& query,
                                                   const run::QueryBudget& budget,
                                                   const run::InterruptCheck* interrupt,
                                                   const rank::PageAssembly* assemble = nullptr);

// The same under the caller's meter, which keeps the page's work.
run::QueryResult<rank::QueryPage> drive_query_page(uint64_t page_size, PreparedQuery& query, run::BudgetMeter& meter,
                                                   const rank::PageAssembly* assemble = nullptr);

// The same under a statement's shared budget; a BudgetExceeded is restated
// against the statement's totals.
run::QueryResult<rank::QueryPage> drive_query_page(uint64_t page_size, PreparedQuery& query,
                                                   StatementBudget statement,
                                                   const rank::PageAssembly* assemble = nullptr);

// The assembly of a caller that needs only the winners' entities (the
// write pass, an index seed): no row is read or counted.
const rank::PageAssembly& entity_assembly();

}  // namespace dravino::engine::query::plan

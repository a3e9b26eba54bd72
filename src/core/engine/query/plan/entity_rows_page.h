// A page of a query that projects fields of every row of one collection in
// entity order (no filter, the Entities driver in its own order, nothing
// carried from an earlier page), read straight off the row leaves and
// assembled as each row is met: the rows, resume point, work counts and
// failures that the driver walk, the rank stage and page assembly give
// such a query. Each row is assembled before the next is read, where they
// read a page's rows before assembling any, so the route serves only a run
// that no limit bounds on the resources either charges.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/query/rank/page_cursor.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::engine::query::plan {

// The page of at most `page_size` rows (1..8192, checked by the caller), or
// none when the route does not serve the query, which is left as it was.
std::optional<run::QueryResult<rank::QueryPage>> entity_rows_page(PreparedQuery& query, uint64_t page_size,
                                                                  run::BudgetMeter& meter);

}  // namespace dravino::engine::query::plan

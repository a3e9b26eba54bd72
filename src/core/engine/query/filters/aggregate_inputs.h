// The graph searches an aggregate run needs before it opens its driver: one
// slot per filter of the prepared query, holding the search result of each
// graph filter (its entities, never its reaching edges) and nothing for any
// other filter. The searches run under the aggregate's own meter, with its
// interrupt check and deadline when it was built with them.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/cursors/prepared_filter.h"
#include "core/engine/query/graph_search.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::engine::query::filters {

// The graph filters' searches in filter order, each stored at its filter's
// position. The first failing search ends the call, its error unchanged,
// and no earlier result survives it. Corrupt "graph filter position
// outside the query's filters" for a filter placed past the list.
run::QueryResult<std::vector<std::optional<GraphResult>>> drive_aggregate_inputs(
    database::Database& db, std::span<const cursors::PreparedFilter> filters, run::BudgetMeter& meter);

}  // namespace dravino::engine::query::filters

// Building a prepared query's membership sets before its first candidate:
// the driver loop runs it before every page, the aggregate executor before
// its walks. Sets already built are kept, so only the first call reads.
#pragma once

#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::engine::query::plan {

// Builds every unbuilt set: first the traversals' node predicate sets (one
// that overflows fails with BudgetExceeded { ScalarPostings or
// SpatialPostings, 1,048,576, 1,048,577 }), then the boolean filters' sets,
// sized by the collection's span (an overflow fails with { MembershipBytes,
// 8,388,608, 8,388,609 }; the largest byte count becomes the meter's
// membership-bytes peak), then scalar ranges and point areas, where one that
// runs out of postings is left to the row test as an overflowed set.
run::QueryResult<void> prepare_membership_sets(PreparedQuery& query, run::BudgetMeter& meter,
                                               run::BudgetMeter::Step step);

}  // namespace dravino::engine::query::plan

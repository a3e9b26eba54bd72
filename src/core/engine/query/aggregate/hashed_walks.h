// The two walks that gather a hashed fold's groups. The walk of the
// candidates steps the plan's driver, tests the filters and reads each
// candidate's key and inputs. Where the plan walks every row of its
// collection with no filter and reads its key and inputs from the rows,
// the walk of the row leaves reads the rows straight off the leaves and
// each one's fields in place, with no candidate made, no row copied and no
// value made but a group's key or a value a MIN or MAX keeps: the same
// groups folded in the same order, with the same charges, counts and
// failures, as the Entities driver's walk that hands over each row it
// stands on.
#pragma once

#include "core/engine/query/aggregate/aggregate_plan.h"
#include "core/engine/query/aggregate/group_charges.h"
#include "core/engine/query/aggregate/group_table.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::aggregate {

// Folds every candidate that passes the filters into `groups`. Corrupt "an
// aggregate driver crossed collection boundary"; the driver's, filters',
// reads' and accumulators' errors, BudgetExceeded for Groups.
run::QueryResult<void> fold_candidates(AggregatePlan& plan, AggregateMeter& meter, GroupCharges& charges,
                                       HashedGroups& groups);

// Whether fold_row_leaves serves `plan`.
bool folds_row_leaves(const AggregatePlan& plan);

// Folds every row into `groups`. The row reader's errors, the layouts',
// the accumulators', BudgetExceeded for Groups.
run::QueryResult<void> fold_row_leaves(AggregatePlan& plan, AggregateMeter& meter, GroupCharges& charges,
                                       HashedGroups& groups);

}  // namespace dravino::engine::query::aggregate

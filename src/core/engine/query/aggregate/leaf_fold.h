// The hashed fold of a plan that walks every row of its collection, with
// no filter, and reads its group key and inputs from the rows: the rows
// are read straight off the row leaves, and each one's fields in place,
// with no candidate made, no row copied and no value made but a group's
// key or a value a MIN or MAX keeps. It folds the same groups in the same
// order, with the same charges, counts and failures, as the walk of the
// Entities driver that hands over each row it stands on.
#pragma once

#include "core/engine/query/aggregate/aggregate_plan.h"
#include "core/engine/query/aggregate/group_charges.h"
#include "core/engine/query/aggregate/group_table.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::aggregate {

// Whether fold_row_leaves serves the hashed fold of `plan`.
bool folds_row_leaves(const AggregatePlan& plan);

// Folds every row into `groups`. The row reader's errors, the layouts',
// the accumulators', BudgetExceeded for Groups.
run::QueryResult<void> fold_row_leaves(AggregatePlan& plan, AggregateMeter& meter, GroupCharges& charges,
                                       HashedGroups& groups);

}  // namespace dravino::engine::query::aggregate

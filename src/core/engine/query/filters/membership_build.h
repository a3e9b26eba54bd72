// The build walk: one boolean filter tree turned into one membership set
// before a query's first page. Leaves go to their producers, inner nodes
// combine their children's sets by union, intersection and complement, and
// every set is counted in the run's one account. The walk stops at the
// first Overflow, which its caller turns into a MembershipBytes failure.
#pragma once

#include <cstdint>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/boolean_filter.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/membership/set_operations.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::filters {

// A List, a Bitmap or Overflow, already counted in `account`; the holder's
// test runs at every node. An empty Union or Intersection is an empty List.
// A Complement takes its universe from its child's kind: the point
// postings, the text norms or the collection's rows; any other child fails
// with Corrupt "a boolean complement reached the walk with no leaf
// universe" before anything is read. BudgetExceeded { MembershipBytes,
// 8,388,608, attempted } when the run's sets would pass the limit; the
// producers' errors. Every set the walk held is released on every way out.
run::QueryResult<membership::MembershipSet> build_membership_set(database::Database& db, uint32_t collection,
                                                                 const BooleanNode& node,
                                                                 const membership::MembershipSpan& span,
                                                                 membership::MembershipByteAccount& account,
                                                                 run::BudgetMeter& meter, run::BudgetMeter::Step step);

}  // namespace dravino::engine::query::filters

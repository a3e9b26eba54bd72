// The set of a text leaf of a boolean filter: every document the Text
// driver yields for a copy of the leaf's query, with the driver's own
// matching rules. The leaf reads and charges nothing itself; the driver's
// steps do.
#pragma once

#include <cstdint>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/boolean_filter.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::filters {

// An ascending List while it holds at most span.list_bound, then a Bitmap,
// or Overflow when none is allowed; an empty List when nothing matches.
// The insert's Corrupt texts once the set is a bitmap; the opening's and
// the steps' errors. The leaf's query is never changed.
run::QueryResult<membership::MembershipSet> collect_text_members(database::Database& db, uint32_t collection,
                                                                 const BooleanNode::Text& leaf,
                                                                 const membership::MembershipSpan& span,
                                                                 run::BudgetMeter& meter);

}  // namespace dravino::engine::query::filters

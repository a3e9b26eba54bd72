// Finishing groups: accumulator states become values, HAVING keeps or drops
// the group, and groups ordered by an accumulator are sorted. HAVING and
// the group order read a value's numeric key: a count or an Int as the
// nearest double, a Real itself, a Bool as 1.0 or 0.0; Text and Null have
// none. Keys compare by numeric_order, -0.0 equal to +0.0. Nothing here
// reads storage.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/engine/query/aggregate/accumulator.h"
#include "core/engine/query/aggregate/aggregate_request.h"
#include "core/engine/query/aggregate/group_row.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::aggregate {

// The group's row, or none when a HAVING predicate drops it. InvalidInput
// "sum exceeds the range of a 64-bit integer" for an all-Int sum outside
// the signed 64-bit range.
Result<std::optional<GroupRow>> finish_group(OpenGroup group, std::span<const HavingPredicate> having);

// Under a group order by an accumulator, a stable sort by that value's
// numeric key (values without one after every number ascending, before
// every number descending), ties by group key ascending in both directions.
// A group order by key leaves the rows as they are.
void sort_group_rows(const GroupOrder& order, std::vector<GroupRow>& rows);

}  // namespace dravino::engine::query::aggregate

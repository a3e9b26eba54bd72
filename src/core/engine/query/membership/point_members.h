// Membership sets filled from a spatial point index alone: the postings a
// point filter admits, tested exactly inside the filter's Hilbert cover,
// and every posting of the index (the universe a complemented point leaf
// is taken from). One SpatialPostings per entry read, the one that ends a
// range included. `step` is the budget test the run's holder makes.
#pragma once

#include <cstdint>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::membership {

// Sized by the index collection's own span. The cover's refusals are
// InvalidInput; an index whose own tree has no root yet ends the walk with
// what it holds. Corrupt "spatial point posting key", the posting decoder's
// texts, and the bitmap insert's.
run::QueryResult<MembershipSet> collect_radius_members(database::Database& db, const catalog::IndexDescriptor& index,
                                                       const index::spatial::PointFilter& filter,
                                                       run::BudgetMeter& meter, run::BudgetMeter::Step step);

// A bitmap of `bitmap_bytes` with the sequence of every posting; Overflow
// at once, nothing read, when no bitmap is allowed.
run::QueryResult<MembershipSet> collect_point_universe(database::Database& db, const catalog::IndexDescriptor& index,
                                                       uint64_t bitmap_bytes, bool bitmap_allowed,
                                                       run::BudgetMeter& meter, run::BudgetMeter::Step step);

}  // namespace dravino::engine::query::membership

// Membership sets filled from key ranges alone, before a page is driven:
// the postings of a scalar index inside a ScalarKeyRange, the external keys
// of a collection inside a range of raw key bytes, and every entity with a
// stored row. Each producer walks one contiguous run once, charging one
// unit per entry read (the one past the run included), and gives a List,
// a Bitmap or Overflow: what an overflow means is its caller's to decide.
// `step` is the budget test the run's holder makes before each read.
#pragma once

#include <cstdint>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::membership {

// ScalarPostings per entry. Sized by the index collection's own span; an
// index whose own tree has no root yet is an empty List, nothing charged.
// The nullish key is never a member. Corrupt "truncated scalar value key",
// "scalar index entry", the key decoders' texts.
run::QueryResult<MembershipSet> collect_scalar_range_members(database::Database& db,
                                                             const catalog::IndexDescriptor& index,
                                                             const ScalarKeyRange& range, run::BudgetMeter& meter,
                                                             run::BudgetMeter::Step step);

// KeyPostings per entry; an Empty range is an empty List, nothing charged.
// Corrupt "external-key mapping entry".
run::QueryResult<MembershipSet> collect_external_key_members(database::Database& db, uint32_t collection,
                                                             const ScalarKeyRange& range, const MembershipSpan& span,
                                                             run::BudgetMeter& meter, run::BudgetMeter::Step step);

// Every entity with a stored row, as a bitmap of `bitmap_bytes`; Overflow at
// once, nothing read, when no bitmap is allowed. PrimaryReads per entry (the
// rows plus one). Corrupt "entity identity", "membership posting sequence
// past the collection span".
run::QueryResult<MembershipSet> collect_row_universe(database::Database& db, uint32_t collection,
                                                     uint64_t bitmap_bytes, bool bitmap_allowed,
                                                     run::BudgetMeter& meter, run::BudgetMeter::Step step);

}  // namespace dravino::engine::query::membership

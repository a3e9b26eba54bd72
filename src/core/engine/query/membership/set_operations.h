// The set algebra of the membership build walk: union, intersection and
// complement of built sets, and the one memory account that bounds every
// set a run holds, working room included, to the MembershipBytes limit.
//
// Each operation consumes its inputs whatever the outcome, reserves the
// most its result may need beside them before it looks at them, and on a
// List or Bitmap result settles the account to the bytes of that result.
// An Overflow result (or an error met while combining) leaves the
// reservation standing: the run ends there and never uses the account
// again. A bitmap block that the operation alone holds is reused in place.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/query/membership/membership_set.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::membership {

// The bytes of the sets of one run: those alive now (plus the working room
// of an operation while it runs) and the most there ever were. The run
// zeroes it once, before its first boolean filter.
struct MembershipByteAccount {
  uint64_t live = 0;
  uint64_t peak = 0;
};

// Counts a producer's List or Bitmap in `live`; BudgetExceeded
// { MembershipBytes, 8,388,608, live + its bytes } when that would pass the
// limit, the set released and the account unchanged. Errors and other
// states pass through.
run::QueryResult<MembershipSet> charge_membership_bytes(run::QueryResult<MembershipSet> produced,
                                                        MembershipByteAccount& account);

// A writable bitmap of span.bitmap_bytes holding the set's members (listed
// sequences outside 1..span skipped); none when no bitmap is allowed or the
// set is neither a List nor a Bitmap.
Result<std::optional<std::vector<uint8_t>>> into_bitmap(MembershipSet set, const MembershipSpan& span);

// Two Lists merge into a List (members outside 1..span dropped) while it
// holds at most list_bound, else into a Bitmap; anything with a Bitmap
// ORs into a Bitmap; Overflow, or a set that is not built, gives Overflow.
run::QueryResult<MembershipSet> membership_union(MembershipSet a, MembershipSet b, const MembershipSpan& span,
                                                 MembershipByteAccount& account);

// A List with anything is a List in the list's order; two Bitmaps AND into
// a Bitmap; Overflow gives Overflow. A list tested against a set never
// built fails with contains()'s Corrupt text.
run::QueryResult<MembershipSet> membership_intersect(MembershipSet a, MembershipSet b, const MembershipSpan& span,
                                                     MembershipByteAccount& account);

// The universe's members that the operand lacks, always a Bitmap (or
// Overflow).
run::QueryResult<MembershipSet> membership_complement(MembershipSet universe, MembershipSet operand,
                                                      const MembershipSpan& span, MembershipByteAccount& account);

}  // namespace dravino::engine::query::membership

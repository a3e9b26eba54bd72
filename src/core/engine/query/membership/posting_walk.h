// The walk every membership producer makes over one contiguous key run: the
// holder's budget test and one unit of the producer's resource before each
// read, so the read that finds the end is charged too; the run ends at the
// end of the tree or at the first key outside the prefix.
#pragma once

#include <span>

#include "core/engine/query/membership/member_accumulator.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/error.h"
#include "core/kernel/btree_cursor.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::query::membership {

// What the visitor makes of an entry inside the prefix.
enum class WalkStep : uint8_t { Next, End };

// `visit(EntryView)` gives QueryResult<WalkStep>; after Next the cursor
// steps past the entry.
template <typename Visit>
run::QueryResult<void> walk_postings(kernel::TreeCursor& cursor, std::span<const uint8_t> prefix,
                                     run::BudgetMeter& meter, run::BudgetMeter::Step step,
                                     store::BudgetResource resource, Visit&& visit) {
  for (;;) {
    if (auto ok = meter.check(step); !ok) return ok;
    if (auto ok = meter.add(resource, 1); !ok) return ok;
    auto entry = cursor.peek();
    if (!entry) return std::unexpected(run::QueryError::database(Error::from_kernel(std::move(entry.error()))));
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) return {};
    auto next = visit(**entry);
    if (!next) return std::unexpected(std::move(next.error()));
    if (*next == WalkStep::End) return {};
    cursor.advance();
  }
}

// Adds an admitted sequence; the walk ends once the set overflowed.
inline run::QueryResult<WalkStep> admit_member(MemberAccumulator& members, uint64_t sequence) {
  auto added = members.add(sequence);
  if (!added) return std::unexpected(run::QueryError::from_engine(std::move(added.error())));
  return *added ? WalkStep::Next : WalkStep::End;
}

}  // namespace dravino::engine::query::membership

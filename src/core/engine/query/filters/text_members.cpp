/*
 * Drains a text driver into a member accumulator and returns the finished set. The loop ends at
 * the driver's last candidate, when the accumulator wants no more, or at the first error, which
 * discards what was gathered.
 */
#include "core/engine/query/filters/text_members.h"

#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/membership/member_accumulator.h"

namespace dravino::engine::query::filters {

run::QueryResult<membership::MembershipSet> collect_text_members(database::Database& db, uint32_t collection,
                                                                 const BooleanNode::Text& leaf,
                                                                 const membership::MembershipSpan& span,
                                                                 run::BudgetMeter& meter) {
  const cursors::PreparedDriver driver{cursors::PreparedDriver::Text{std::nullopt, leaf.query}};
  cursors::DriverOpening opening;
  opening.collection = collection;
  auto cursor = cursors::open_candidate_driver(db, driver, std::move(opening));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  membership::MemberAccumulator members(span);
  for (;;) {
    auto candidate = cursor->step(meter);
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    if (!*candidate) break;
    auto added = members.add((*candidate)->entity.sequence);
    if (!added) return run::query_failure(std::move(added.error()));
    // A false from add is not an error. It stops the walk with candidates possibly left, so no
    // further steps are charged, and finish still produces the result.
    if (!*added) break;
  }
  return std::move(members).finish();
}

}  // namespace dravino::engine::query::filters

/*
 * Tests a node against the predicates in list order, ending at the first false or error. An
 * equality becomes a posting lookup charged to the caller's meter, and the others ask a membership
 * set that must already be built.
 */
#include "core/engine/query/filters/node_predicates.h"

#include "core/engine/query/filters/candidate_filters.h"

namespace dravino::engine::query::filters {
namespace {

using membership::MembershipSet;
using run::QueryResult;

QueryResult<bool> in_set(const MembershipSet& set, uint64_t sequence) {
  // Without this check a set with no member list would have to answer no, and nodes would drop out
  // silently.
  if (!std::holds_alternative<MembershipSet::List>(set.value) &&
      !std::holds_alternative<MembershipSet::Bitmap>(set.value)) {
    return std::unexpected(
        run::QueryError::database(Error::corrupt("a traversal node predicate was tested before its set was built")));
  }
  return *set.contains(sequence);
}

}  // namespace

QueryResult<bool> GraphNodePredicates::holds(database::Database& db, run::BudgetMeter& meter,
                                             run::BudgetMeter::Step step, store::EntityId entity) {
  for (const cursors::NodePredicate& predicate : predicates_) {
    auto held = std::visit(
        [&](const auto& p) -> QueryResult<bool> {
          // in_set sees only the sequence, so a node of another collection could match there by
          // number alone.
          if (p.index.collection != entity.collection.value) return false;
          if constexpr (std::is_same_v<std::decay_t<decltype(p)>, cursors::NodePredicate::Equal>) {
            return scalar_posting_exists(db, p.index, p.key, entity.sequence, meter, step);
          } else {
            return in_set(p.set, entity.sequence);
          }
        },
        predicate.value);
    if (!held || !*held) return held;
  }
  return true;
}

}  // namespace dravino::engine::query::filters

/*
 * Fills the unbuilt membership slots of a prepared query in three passes, stopping at the first
 * error a pass cannot absorb. Node predicate sets are stored inside the graph filters themselves,
 * while the sets of the later passes go to `memberships`, at the position of their filter. One
 * meter and one step are handed through all three passes. The boolean pass has to run before the
 * posting pass, which accepts no unbuilt slot other than those of scalar ranges and point areas.
 */
#include "core/engine/query/plan/membership_preparation.h"

#include <algorithm>

#include "core/engine/database/database.h"
#include "core/engine/query/filters/membership_build.h"
#include "core/engine/query/membership/point_members.h"
#include "core/engine/query/membership/range_members.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::plan {

using cursors::NodePredicate;
using cursors::PreparedFilter;
using membership::MembershipSet;
using run::QueryError;
using run::QueryResult;
using store::BudgetResource;

namespace {

// Used here only to report an overflow: the collectors are not handed this limit and decide for
// themselves when a set overflows.
constexpr uint64_t kPostingSetLimit = 1'048'576;

bool is_unbuilt(const MembershipSet& set) { return std::holds_alternative<MembershipSet::Unbuilt>(set.value); }
bool is_overflow(const MembershipSet& set) { return std::holds_alternative<MembershipSet::Overflow>(set.value); }

// Pass 1: the sets of the traversals' node predicates.
QueryResult<void> build_node_predicate_sets(PreparedQuery& q, run::BudgetMeter& meter, run::BudgetMeter::Step step) {
  for (PreparedFilter& f : q.filters) {
    auto* g = std::get_if<PreparedFilter::Graph>(&f.value);
    if (!g) continue;
    for (NodePredicate& predicate : g->node_predicates) {
      // An Equal predicate carries a key instead of a set, so it matches neither branch; a set
      // built by an earlier call is passed over as well.
      if (auto* s = std::get_if<NodePredicate::Scalar>(&predicate.value); s && is_unbuilt(s->set)) {
        auto set = membership::collect_scalar_range_members(*q.db, s->index, s->range, meter, step);
        if (!set) return std::unexpected(std::move(set.error()));
        s->set = std::move(*set);
        // A node predicate may not fall back on reading the row, as the refusals in
        // compile_node_predicate spell out, so an overflowed set ends the query here instead of
        // being kept as in build_posting_sets.
        if (is_overflow(s->set)) {
          return std::unexpected(QueryError::budget_exceeded(BudgetResource::ScalarPostings, kPostingSetLimit,
                                                             kPostingSetLimit + 1));
        }
      } else if (auto* p = std::get_if<NodePredicate::Point>(&predicate.value); p && is_unbuilt(p->set)) {
        auto set = membership::collect_radius_members(*q.db, p->index, p->filter, meter, step);
        if (!set) return std::unexpected(std::move(set.error()));
        p->set = std::move(*set);
        if (is_overflow(p->set)) {
          return std::unexpected(QueryError::budget_exceeded(BudgetResource::SpatialPostings, kPostingSetLimit,
                                                             kPostingSetLimit + 1));
        }
      }
    }
  }
  return {};
}

// Pass 2: the boolean filters' sets, sized by the collection's span.
QueryResult<void> build_boolean_sets(PreparedQuery& q, run::BudgetMeter& meter, run::BudgetMeter::Step step) {
  // One account is handed to every boolean build of this call, so its peak is not tied to a single
  // filter.
  membership::MembershipByteAccount account;
  for (size_t p = 0; p < q.filters.size(); ++p) {
    const auto* b = std::get_if<PreparedFilter::Boolean>(&q.filters[p].value);
    if (!b || !is_unbuilt(q.memberships[p])) continue;
    auto span = q.db->read_sequence_record(q.collection);
    if (!span) return run::query_failure(std::move(span.error()));
    auto set = filters::build_membership_set(*q.db, q.collection, b->tree, membership::MembershipSpan::of(*span),
                                             account, meter, step);
    if (!set) return std::unexpected(std::move(set.error()));
    // The peak is recorded before the overflow test, so a build that overflows still shows in the
    // meter. Taking the maximum keeps earlier readings: 5,000 followed by 3,000 stays 5,000.
    auto& used = meter.used().membership_bytes;
    used = std::max(used, account.peak);
    if (is_overflow(*set)) {
      return std::unexpected(QueryError::budget_exceeded(BudgetResource::MembershipBytes, run::kMembershipBytesLimit,
                                                         run::kMembershipBytesLimit + 1));
    }
    // The slot is written only after the overflow test, so a refused build leaves it unbuilt.
    q.memberships[p] = std::move(*set);
  }
  return {};
}

// Pass 3: scalar ranges and point areas; one that runs out of postings is
// left to the row test.
QueryResult<void> build_posting_sets(PreparedQuery& q, run::BudgetMeter& meter, run::BudgetMeter::Step step) {
  for (size_t p = 0; p < q.filters.size(); ++p) {
    if (!is_unbuilt(q.memberships[p])) continue;
    // A result needs some value before the branches assign it; this cancellation is a placeholder
    // that both collecting branches overwrite.
    QueryResult<MembershipSet> set = std::unexpected(QueryError::cancelled());
    if (const auto* s = std::get_if<PreparedFilter::Scalar>(&q.filters[p].value)) {
      set = membership::collect_scalar_range_members(*q.db, s->index, s->range, meter, step);
    } else if (const auto* pt = std::get_if<PreparedFilter::Point>(&q.filters[p].value)) {
      set = membership::collect_radius_members(*q.db, pt->index, pt->filter, meter, step);
    } else {
      // Filters of other kinds must arrive with a slot that is not Unbuilt, or this check fails.
      kernel::check(false, "only scalar ranges and point areas are left unbuilt after the boolean pass");
    }
    if (!set) {
      const QueryError& e = set.error();
      // Only the two postings budgets are absorbed. Running out of another resource, or a failure
      // of another kind, still ends the query.
      const bool ran_out = e.kind() == QueryError::Kind::BudgetExceeded &&
                           (e.error().resource() == BudgetResource::ScalarPostings ||
                            e.error().resource() == BudgetResource::SpatialPostings);
      if (!ran_out) return std::unexpected(std::move(set.error()));
      // Overflow counts as built, so the next page does not repeat a scan that already ran out.
      set = MembershipSet{MembershipSet::Overflow{}};
    }
    q.memberships[p] = std::move(*set);
  }
  return {};
}

}  // namespace

QueryResult<void> prepare_membership_sets(PreparedQuery& q, run::BudgetMeter& meter, run::BudgetMeter::Step step) {
  if (auto ok = build_node_predicate_sets(q, meter, step); !ok) return ok;
  if (auto ok = build_boolean_sets(q, meter, step); !ok) return ok;
  return build_posting_sets(q, meter, step);
}

}  // namespace dravino::engine::query::plan

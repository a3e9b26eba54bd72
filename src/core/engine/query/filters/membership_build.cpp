/*
 * Evaluates a boolean filter tree recursively into one membership set. BuildWalk dispatches on the
 * node kind: leaves call the collector for their index or key, and inner nodes walk their children
 * and combine the sets as they go. Leaf sets and complement universes are charged through
 * counted(), while the set operations receive the same account directly. An Overflow travels
 * upwards as an ordinary value, not as an error, so the inner nodes have to look for it.
 */
#include "core/engine/query/filters/membership_build.h"

#include "core/engine/query/filters/text_members.h"
#include "core/engine/query/membership/point_members.h"
#include "core/engine/query/membership/range_members.h"
#include "core/engine/query/membership/text_universe.h"

namespace dravino::engine::query::filters {
namespace {

using membership::MembershipSet;
using run::QueryResult;

// Borrows the span, the account and the meter by reference, so it must not outlive the
// build_membership_set call that creates it.
class BuildWalk {
 public:
  BuildWalk(database::Database& db, uint32_t collection, const membership::MembershipSpan& span,
            membership::MembershipByteAccount& account, run::BudgetMeter& meter, run::BudgetMeter::Step step)
      : db_(db), collection_(collection), span_(span), account_(account), meter_(meter), step_(step) {}

  QueryResult<MembershipSet> walk(const BooleanNode& node) {
    if (auto ok = meter_.check(step_); !ok) return std::unexpected(std::move(ok.error()));
    return std::visit([&](const auto& n) { return build(n); }, node.value);
  }

 private:
  // Takes the whole result, errors included, so a collector's failure needs no separate check at
  // the leaves.
  QueryResult<MembershipSet> counted(QueryResult<MembershipSet> produced) {
    return membership::charge_membership_bytes(std::move(produced), account_);
  }

  QueryResult<MembershipSet> build(const BooleanNode::Scalar& leaf) {
    return counted(membership::collect_scalar_range_members(db_, leaf.index, leaf.range, meter_, step_));
  }
  QueryResult<MembershipSet> build(const BooleanNode::Point& leaf) {
    return counted(membership::collect_radius_members(db_, leaf.index, leaf.filter, meter_, step_));
  }
  QueryResult<MembershipSet> build(const BooleanNode::Key& leaf) {
    return counted(membership::collect_external_key_members(db_, leaf.collection, leaf.range, span_, meter_, step_));
  }
  QueryResult<MembershipSet> build(const BooleanNode::Text& leaf) {
    return counted(collect_text_members(db_, collection_, leaf, span_, meter_));
  }
  // The compiled list itself, shared, neither copied nor checked again.
  QueryResult<MembershipSet> build(const BooleanNode::Set& leaf) {
    return counted(MembershipSet{MembershipSet::List{leaf.sequences}});
  }

  QueryResult<MembershipSet> build(const BooleanNode::Union& node) {
    MembershipSet running = MembershipSet::list({});
    for (const BooleanNode& child : node.children) {
      auto set = walk(child);
      if (!set) return set;
      auto joined = membership::membership_union(std::move(running), std::move(*set), span_, account_);
      // Returning on Overflow leaves the remaining children unwalked. Otherwise the joined set
      // replaces the running one: {1,2} and then {2,5} give {1,2,5}.
      if (!joined || std::holds_alternative<MembershipSet::Overflow>(joined->value)) return joined;
      running = std::move(*joined);
    }
    return running;
  }

  QueryResult<MembershipSet> build(const BooleanNode::Intersection& node) {
    // Starts as none, not as an empty list, because intersecting with an empty list would empty
    // every result. The first child's set is taken as it is: {1,2,3} and then {2,3,4} leave {2,3}.
    std::optional<MembershipSet> running;
    for (const BooleanNode& child : node.children) {
      auto set = walk(child);
      if (!set) return set;
      if (running) {
        set = membership::membership_intersect(std::move(*running), std::move(*set), span_, account_);
        if (!set) return set;
      }
      // Tested after the combining step, so it catches an Overflow from the first child as well as
      // one from an intersection. An empty running set does not end the loop, and the later
      // children are still walked.
      if (std::holds_alternative<MembershipSet::Overflow>(set->value)) return set;
      running = std::move(*set);
    }
    if (!running) return MembershipSet::list({});
    return std::move(*running);
  }

  QueryResult<MembershipSet> build(const BooleanNode::Complement& node) {
    const BooleanNode& child = *node.child;
    // The complement is relative to what the child's index covers. For a Point child, entities
    // without a point are absent from the universe, so they are in neither the filter nor its
    // complement. With universe {1,2,3,4} and operand {2,4} the result is {1,3}.
    QueryResult<MembershipSet> universe = std::visit(
        [&](const auto& leaf) -> QueryResult<MembershipSet> {
          using Leaf = std::decay_t<decltype(leaf)>;
          if constexpr (std::is_same_v<Leaf, BooleanNode::Point>) {
            return membership::collect_point_universe(db_, leaf.index, span_.bitmap_bytes, span_.bitmap_allowed, meter_,
                                                      step_);
          } else if constexpr (std::is_same_v<Leaf, BooleanNode::Text>) {
            return membership::collect_text_universe(db_, leaf.query.index.id, span_, meter_, step_);
          } else if constexpr (std::is_same_v<Leaf, BooleanNode::Set>) {
            return membership::collect_row_universe(db_, collection_, span_.bitmap_bytes, span_.bitmap_allowed, meter_,
                                                    step_);
          } else {
            return std::unexpected(run::QueryError::database(
                Error::corrupt("a boolean complement reached the walk with no leaf universe")));
          }
        },
        child.value);
    // Charged before the operand is built, because both sets are held at once until the complement
    // is taken.
    universe = counted(std::move(universe));
    if (!universe) return universe;
    auto operand = walk(child);
    if (!operand) return operand;
    return membership::membership_complement(std::move(*universe), std::move(*operand), span_, account_);
  }

  database::Database& db_;
  uint32_t collection_;
  const membership::MembershipSpan& span_;
  membership::MembershipByteAccount& account_;
  run::BudgetMeter& meter_;
  run::BudgetMeter::Step step_;
};

}  // namespace

QueryResult<MembershipSet> build_membership_set(database::Database& db, uint32_t collection, const BooleanNode& node,
                                                const membership::MembershipSpan& span,
                                                membership::MembershipByteAccount& account, run::BudgetMeter& meter,
                                                run::BudgetMeter::Step step) {
  return BuildWalk(db, collection, span, account, meter, step).walk(node);
}

}  // namespace dravino::engine::query::filters

// A traversal's node test over a graph filter's compiled predicates: what
// each form reads and charges, and what the memo of refusals keeps.
#include <gtest/gtest.h>

#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/filters/node_predicates.h"
#include "filter_fixture.h"

namespace dravino::engine::query::filters {
namespace {

using cursors::NodePredicate;
using index::graph::TraversalNodeTest;
using membership::MembershipSet;
using run::BudgetMeter;
using run::QueryBudget;

class NodePredicateTest : public FilterFixture {
 protected:
  NodePredicateTest() {
    for (int v : {1, 2, 1}) insert(fmt::format(R"({{"n": {}}})", v));
    testing::must(db().commit());
  }
  NodePredicate posting(int64_t v) { return {NodePredicate::Equal{descriptor(number), int_key(v)}}; }
  NodePredicate member(MembershipSet set) {
    return {NodePredicate::Scalar{descriptor(number), std::move(set), ScalarKeyRange::Range{}}};
  }
  std::string tested(TraversalNodeTest& test, uint64_t sequence, uint32_t in = 0) {
    auto r = test.test(sequence, in ? in : collection());
    return r ? (*r ? "pass" : "fail") : r.error().display();
  }
};

TEST_F(NodePredicateTest, PostingsAndSetsWithTheMemoOfRefusals) {
  std::vector<NodePredicate> list;
  list.push_back(posting(1));
  GraphNodePredicates predicates(list);
  BudgetMeter meter(QueryBudget{});
  TraversalNodeTest test(db(), &predicates, meter, BudgetMeter::Step::Deadline);
  EXPECT_EQ(tested(test, 1), "pass");
  EXPECT_EQ(tested(test, 1), "pass");  // passes are not remembered: charged again
  EXPECT_EQ(meter.used().scalar_postings, 2u);
  EXPECT_EQ(tested(test, 2), "fail");
  EXPECT_EQ(tested(test, 2), "fail");  // remembered: no second posting read
  EXPECT_EQ(tested(test, 3, collection() + 1), "fail");  // another collection: no read
  EXPECT_EQ(meter.used().scalar_postings, 3u);
  EXPECT_EQ(test.rejected(), 2u);
  EXPECT_EQ(meter.used().primary_reads, 0u);

  // A failing set before a posting: nothing read or charged.
  std::vector<NodePredicate> ordered;
  ordered.push_back(member(MembershipSet::bitmap({0x02})));  // only sequence 2
  ordered.push_back(posting(1));
  GraphNodePredicates first_fails(ordered);
  BudgetMeter quiet(QueryBudget{});
  TraversalNodeTest sets(db(), &first_fails, quiet, BudgetMeter::Step::Deadline);
  for (uint64_t s : {0, 1, 9}) EXPECT_EQ(tested(sets, s), "fail") << s;
  EXPECT_EQ(quiet.used(), run::QueryWork{});
  EXPECT_EQ(tested(sets, 2), "fail");  // holds the set, fails the posting
  EXPECT_EQ(quiet.used().scalar_postings, 1u);
}

TEST_F(NodePredicateTest, UnbuiltSetsDamagedPostingsAndBudgetsLeaveNoRecord) {
  for (MembershipSet unbuilt : {MembershipSet{MembershipSet::Ineligible{}}, MembershipSet{MembershipSet::Unbuilt{}},
                                MembershipSet{MembershipSet::Overflow{}}}) {
    std::vector<NodePredicate> list;
    list.push_back(member(std::move(unbuilt)));
    GraphNodePredicates predicates(list);
    BudgetMeter meter(QueryBudget{});
    TraversalNodeTest test(db(), &predicates, meter, BudgetMeter::Step::Deadline);
    EXPECT_EQ(tested(test, 1), "Database(Corrupt(\"a traversal node predicate was tested before its set was built\"))");
    EXPECT_EQ(test.rejected(), 0u);
  }
  std::vector<NodePredicate> list;
  list.push_back(posting(1));
  GraphNodePredicates predicates(list);
  QueryBudget none;
  none.scalar_postings = 0;
  BudgetMeter spent(none);
  TraversalNodeTest budgeted(db(), &predicates, spent, BudgetMeter::Step::Deadline);
  EXPECT_EQ(tested(budgeted, 1),
            run::QueryError::budget_exceeded(store::BudgetResource::ScalarPostings, 0, 1).display());
  EXPECT_EQ(budgeted.rejected(), 0u);

  auto index = descriptor(number);
  testing::must(db().put_index_entry(index, index::scalar::scalar_posting_key(number, int_key(1), 1),
                                     std::vector<uint8_t>{7}));
  BudgetMeter meter(QueryBudget{});
  TraversalNodeTest damaged(db(), &predicates, meter, BudgetMeter::Step::Deadline);
  EXPECT_EQ(tested(damaged, 1), "Database(Corrupt(\"scalar index entry\"))");
  EXPECT_EQ(damaged.rejected(), 0u);
}

}  // namespace
}  // namespace dravino::engine::query::filters

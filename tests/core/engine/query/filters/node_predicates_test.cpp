// A traversal's node test over a graph filter's compiled predicates: what
// each form reads and charges, what the memo of refusals keeps, and what a
// refused node changes in a real search.
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/filters/node_predicates.h"
#include "core/engine/query/graph_search.h"
#include "core/engine/query/membership/point_members.h"
#include "core/engine/query/membership/range_members.h"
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
  // Documents get sequences 1, 2 and 3 in insertion order, so under posting(1) sequence 1 passes
  // and sequence 2 fails. The tests name these sequences as plain numbers, so adding or reordering
  // values here changes what they check.
  NodePredicateTest() {
    for (int v : {1, 2, 1}) insert(fmt::format(R"({{"n": {}}})", v));
    testing::must(db().commit());
  }
  NodePredicate posting(int64_t v) { return {NodePredicate::Equal{descriptor(number), int_key(v)}}; }
  // The range stays at its default because these tests steer the answer through the set alone.
  NodePredicate member(MembershipSet set) {
    return {NodePredicate::Scalar{descriptor(number), std::move(set), ScalarKeyRange::Range{}}};
  }
  // Folds the three outcomes of a node test, pass, refusal and error, into one text that a single
  // comparison can check. Zero for the collection stands for the fixture's own, so collection 0
  // itself cannot be asked about.
  std::string tested(TraversalNodeTest& test, uint64_t sequence, uint32_t in = 0) {
    auto r = test.test(sequence, in ? in : collection());
    return r ? (*r ? "pass" : "fail") : r.error().display();
  }
};

// Follows the posting charge step by step: two passes of sequence 1 cost one read each, the first
// refusal of sequence 2 costs a third, and nothing after that adds to it.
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
  // Counts distinct refused nodes, not refusals: sequence 2 was refused twice but counts once, and
  // sequence 3 of the other collection is the second.
  EXPECT_EQ(test.rejected(), 2u);
  // The answers come from index entries, so no document is fetched.
  EXPECT_EQ(meter.used().primary_reads, 0u);

  // A failing set before a posting: nothing read or charged.
  std::vector<NodePredicate> ordered;
  // Sequence s sits at bit s - 1 counted from the lowest, so 0x02, which is bit 1, means sequence
  // 2.
  ordered.push_back(member(MembershipSet::bitmap({0x02})));  // only sequence 2
  ordered.push_back(posting(1));
  GraphNodePredicates first_fails(ordered);
  BudgetMeter quiet(QueryBudget{});
  TraversalNodeTest sets(db(), &first_fails, quiet, BudgetMeter::Step::Deadline);
  // Covers the edges of the one-byte bitmap: 0 lies before its first bit, 1 has a clear bit, and 9
  // lies just past its eighth bit. Each must be a plain refusal.
  for (uint64_t s : {0, 1, 9}) EXPECT_EQ(tested(sets, s), "fail") << s;
  EXPECT_EQ(quiet.used(), run::QueryWork{});
  // Sequence 2 has n = 2, so the set lets it through to the posting of value 1, which costs one
  // read and refuses it.
  EXPECT_EQ(tested(sets, 2), "fail");  // holds the set, fails the posting
  EXPECT_EQ(quiet.used().scalar_postings, 1u);
}

// An error is not a refusal. If one entered the memo, a later test of the same node would answer
// "fail" and hide the error, so each case here also checks that the count of refused nodes stays
// at 0.
TEST_F(NodePredicateTest, UnbuiltSetsDamagedPostingsAndBudgetsLeaveNoRecord) {
  // None of these three states holds members to look in, so each must give the error and not be
  // taken for an empty set, which would quietly refuse every node.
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
  // With a limit of 0, even the first posting read is over budget, so the expected error carries
  // limit 0 and amount 1.
  none.scalar_postings = 0;
  BudgetMeter spent(none);
  TraversalNodeTest budgeted(db(), &predicates, spent, BudgetMeter::Step::Deadline);
  EXPECT_EQ(tested(budgeted, 1),
            run::QueryError::budget_exceeded(store::BudgetResource::ScalarPostings, 0, 1).display());
  EXPECT_EQ(budgeted.rejected(), 0u);

  auto index = descriptor(number);
  // Overwrites the entry of value 1 at sequence 1, the very key that posting(1) looks up for that
  // node, with a value the reader rejects. A new meter and node test follow, because the earlier
  // meter allows no posting reads.
  testing::must(db().put_index_entry(index, index::scalar::scalar_posting_key(number, int_key(1), 1),
                                     std::vector<uint8_t>{7}));
  BudgetMeter meter(QueryBudget{});
  TraversalNodeTest damaged(db(), &predicates, meter, BudgetMeter::Step::Deadline);
  EXPECT_EQ(tested(damaged, 1), "Database(Corrupt(\"scalar index entry\"))");
  EXPECT_EQ(damaged.rejected(), 0u);
}

// s reaches c and a (twice, over two types); a fails every predicate, and
// d lies only beyond it, b beyond both a and c.
class NodePredicateSearchTest : public NodePredicateTest {
 protected:
  // The base constructor has already committed its three documents. They have no edges, so no
  // search from s reaches them, though two of them also hold n = 1.
  NodePredicateSearchTest() {
    testing::must(db().begin_graph_write());
    // Only a is far away, at 40 degrees of longitude; the others lie within about 334 metres of
    // the origin. With n = 5, a also misses the value 1, so the scalar and the point predicates
    // refuse the same node. The start s has n = 0 and would fail the scalar ones too.
    for (auto [name, n, lon] : {std::tuple{"s", 0, 0.0}, {"a", 5, 40.0}, {"b", 1, 0.001}, {"c", 1, 0.002},
                                {"d", 1, 0.003}}) {
      const uint64_t sequence =
          insert(fmt::format(R"({{"n": {}, "p": {{"type": "Point", "coordinates": [{}, 0]}}}})", n, lon));
      ids[name] = store::EntityId{sequence, {collection()}};
    }
    for (auto [from, type, to] : {std::tuple{"s", "t1", "a"}, {"s", "t2", "a"}, {"s", "t1", "c"}, {"a", "t1", "d"},
                                  {"a", "t1", "b"}, {"c", "t1", "b"}}) {
      testing::must(db().link(ids[from], type, ids[to], JsonValue::object()));
    }
    testing::must(db().commit());
  }

  // The names the search answers, or its error.
  std::string search(std::vector<NodePredicate> list, run::QueryWork& used, uint64_t max_depth = 2) {
    GraphNodePredicates predicates(list);
    GraphTraversal t;
    t.start = ids["s"];
    t.max_depth = max_depth;
    t.node_predicates = &predicates;
    BudgetMeter meter(QueryBudget{});
    auto result = run_graph_search(db(), t, false, meter, BudgetMeter::Step::InterruptThenDeadline);
    // Copied before the error check, so the caller sees the work of a failed search as well.
    used = meter.used();
    if (!result) return result.error().display();
    std::string out;
    // The outer loop follows the answer and the inner one only looks up names, so the text also
    // pins the order of the results.
    for (const auto& e : result->entities) {
      for (const auto& [name, id] : ids) {
        if (id == e) out += (out.empty() ? "" : " ") + name;
      }
    }
    return out;
  }

  std::map<std::string, store::EntityId> ids;
};

TEST_F(NodePredicateSearchTest, AFailingNodeIsNeitherAResultNorExpandedInEveryForm) {
  // Building the sets is charged to this meter and not to the searches' own, so the work checked
  // below is that of the traversal alone.
  BudgetMeter builder(QueryBudget{});
  const auto step = BudgetMeter::Step::Deadline;
  // Throws because a lambda that returns a value cannot use a fatal assertion; a set that failed
  // to build would make the cases meaningless.
  const auto built = [](run::QueryResult<MembershipSet> set) {
    if (!set) throw std::runtime_error(set.error().display());
    return std::move(*set);
  };
  auto ones = built(membership::collect_scalar_range_members(db(), descriptor(number),
                                                             ScalarKeyRange::Exact{int_key(1)}, builder, step));
  // The radius is in metres, followed by longitude and latitude. At 10 km it takes in b, c and d
  // and leaves a out, thousands of kilometres away.
  const index::spatial::PointFilter near{index::spatial::PointFilter::Radius{10'000, 0, 0}};
  auto nearby = built(membership::collect_radius_members(db(), descriptor(place), near, builder, step));
  // The bounds run west, east, south, north, so the box spans one degree to each side of the
  // origin.
  const index::spatial::PointFilter box{index::spatial::PointFilter::Bbox{{-1, 1, -1, 1}}};
  auto boxed = built(membership::collect_radius_members(db(), descriptor(place), box, builder, step));

  struct Case {
    const char* what;
    NodePredicate predicate;
    uint64_t postings;  // a's refusal, c and b: the second reach of a is answered by the memo
  };
  const Case cases[] = {
      {"posting", posting(1), 3},
      {"range", {NodePredicate::Scalar{descriptor(number), ones, ScalarKeyRange::Exact{int_key(1)}}}, 0},
      {"radius", {NodePredicate::Point{descriptor(place), nearby, near}}, 0},
      {"box", {NodePredicate::Point{descriptor(place), boxed, box}}, 0},
  };
  run::QueryWork unfiltered;
  // The start is not in the answer. Names come in the order their documents were inserted, not the
  // order reached: b, two steps away, precedes c, which is one step away.
  EXPECT_EQ(search({}, unfiltered), "a b c d");
  for (const Case& c : cases) {
    run::QueryWork used;
    std::vector<NodePredicate> list;
    list.push_back(c.predicate);
    EXPECT_EQ(search(list, used), "b c") << c.what;
    // For a posting the three reads are for a, c and b. The start is not tested, which is why s
    // may have n = 0. The set forms read no posting.
    EXPECT_EQ(used.scalar_postings, c.postings) << c.what;
    EXPECT_EQ(used.graph_visited, 3u) << c.what;  // s, c, b: the refused a is not visited
    // a's edges are never read: s's three and their end, then c's one and its end.
    EXPECT_EQ(used.graph_edges, 6u) << c.what;
    // The unfiltered search also expands a, so it must read more edges. In both searches, b lies
    // at the depth limit and is not expanded.
    EXPECT_LT(used.graph_edges, unfiltered.graph_edges) << c.what;
    EXPECT_EQ(used.primary_reads, 0u) << c.what;
  }
}

// The error replaces the whole answer; names found before it are not returned.
TEST_F(NodePredicateSearchTest, AnErrorOfTheNodeTestEndsTheSearch) {
  std::vector<NodePredicate> unbuilt;
  unbuilt.push_back(member(MembershipSet{MembershipSet::Unbuilt{}}));
  run::QueryWork used;
  EXPECT_EQ(search(unbuilt, used),
            "Database(Corrupt(\"a traversal node predicate was tested before its set was built\"))");
  auto index = descriptor(number);
  // Damages only c's entry for the value 1. Since a has no entry under that value, it is simply
  // refused, and the failure comes when c is tested.
  testing::must(db().put_index_entry(index, index::scalar::scalar_posting_key(number, int_key(1), ids["c"].sequence),
                                     std::vector<uint8_t>{1}));
  std::vector<NodePredicate> damaged;
  damaged.push_back(posting(1));
  EXPECT_EQ(search(damaged, used), "Database(Corrupt(\"scalar index entry\"))");
}

}  // namespace
}  // namespace dravino::engine::query::filters

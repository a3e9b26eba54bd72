// The graph searches of an aggregate run: one slot per filter, the
// results of graph filters only, the first failure ending the call, and
// the statement's interrupt and deadline stopping the searches.
#include "core/engine/query/filters/aggregate_inputs.h"

#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/engine/index/scalar/scalar_postings.h"

#include "filter_fixture.h"

namespace dravino::engine::query::filters {
namespace {

using cursors::NodePredicate;
using run::BudgetMeter;
using run::QueryBudget;

// things 1 (n 1) -> 2 (n 2) -> 3 (n 1), and 1 -> 4 (n 1), in that order of
// sequences; the collection made after it holds 5, reached from 1 first.
class AggregateInputsTest : public FilterFixture {
 protected:
  AggregateInputsTest() {
    testing::must(db().begin_graph_write());
    for (int n : {1, 2, 1, 1}) entities.push_back({insert(fmt::format(R"({{"n": {}}})", n)), {collection()}});
    const uint32_t later = testing::must(db().create_collection("public", "later", {}));
    entities.push_back(testing::must(db().put(later, "e", JsonValue::object())));
    for (auto [from, to] : {std::pair{0, 4}, {0, 1}, {1, 2}, {0, 3}}) {
      testing::must(db().link(entities[from], "t1", entities[to], JsonValue::object()));
    }
    testing::must(db().commit());
  }

  Filter graph(uint64_t position, uint64_t max_depth = 2) {
    Filter::Graph g;
    g.start = entities[0];
    g.max_depth = max_depth;
    g.position = position;
    return {std::move(g)};
  }
  static Filter::Graph& graph_of(Filter& f) { return std::get<Filter::Graph>(f.value); }

  // Each slot as "-" (empty) or its entities' sequences, or the error.
  std::string slots(std::span<const Filter> filters, BudgetMeter& meter) {
    auto r = drive_aggregate_inputs(db(), filters, meter);
    if (!r) return r.error().display();
    std::string out;
    for (const auto& slot : *r) {
      out += out.empty() ? "" : " | ";
      if (!slot) {
        out += "-";
        continue;
      }
      EXPECT_FALSE(slot->edges.has_value());
      std::string names;
      for (const auto& e : slot->entities) names += (names.empty() ? "" : " ") + std::to_string(e.sequence);
      out += names;
    }
    return out;
  }

  std::vector<store::EntityId> entities;
};

TEST_F(AggregateInputsTest, OneSlotPerFilterHoldingTheGraphFiltersSortedEntitiesOnly) {
  BudgetMeter quiet(QueryBudget{});
  std::vector<Filter> plain;
  plain.push_back(equal(1, false));
  plain.push_back(point({index::spatial::PointFilter::Bbox{{0, 1, 0, 1}}}));
  EXPECT_EQ(slots(plain, quiet), "- | -");
  EXPECT_EQ(quiet.used(), run::QueryWork{});

  std::vector<Filter> filters;
  filters.push_back(graph(0));
  filters.push_back(equal(1, false));
  filters.push_back(graph(2));
  // Only n = 1: the node of the later collection and 2 fail, so 3 is not reached.
  graph_of(filters[2]).node_predicates.push_back({NodePredicate::Equal{descriptor(number), int_key(1)}});
  BudgetMeter meter(QueryBudget{});
  // Sorted by collection, then sequence, though 5 was reached first.
  EXPECT_EQ(slots(filters, meter), "2 3 4 1 | - | 4");
  EXPECT_EQ(meter.used().scalar_postings, 2u);  // 2 and 4; the later collection's node costs nothing
}

TEST_F(AggregateInputsTest, TheFirstFailingSearchEndsTheCall) {
  std::vector<Filter> filters;
  filters.push_back(graph(0));
  filters.push_back(graph(1, 65));
  BudgetMeter meter(QueryBudget{});
  EXPECT_EQ(slots(filters, meter), "Database(InvalidInput(\"invalid BFS depth/work/result bounds\"))");

  graph_of(filters[1]).max_depth = 2;
  graph_of(filters[1]).max_results = 2;
  EXPECT_EQ(slots(filters, meter), "Database(InvalidInput(\"BFS result limit exceeded\"))");

  // The first search visits 5 of the 6; the second's first level passes the limit.
  graph_of(filters[1]).max_results = 10;
  QueryBudget small;
  small.graph_visited = 6;
  BudgetMeter tight(small);
  EXPECT_EQ(slots(filters, tight), run::QueryError::budget_exceeded(store::BudgetResource::GraphVisited, 6, 9).display());

  graph_of(filters[1]).node_predicates.push_back(
      {NodePredicate::Scalar{descriptor(number), membership::MembershipSet{membership::MembershipSet::Overflow{}},
                             ScalarKeyRange::Range{}}});
  EXPECT_EQ(slots(filters, meter),
            "Database(Corrupt(\"a traversal node predicate was tested before its set was built\"))");

  std::vector<Filter> misplaced;
  misplaced.push_back(graph(1));
  EXPECT_EQ(slots(misplaced, meter), "Database(Corrupt(\"graph filter position outside the query's filters\"))");
}

TEST_F(AggregateInputsTest, TheStatementsInterruptAndDeadlineStopTheSearches) {
  std::vector<Filter> filters;
  filters.push_back(graph(0));
  filters.push_back(graph(1));
  // Raised after the search has begun: its first test passes.
  int asked = 0;
  const run::InterruptCheck raised_later = [&asked] { return ++asked > 1; };
  BudgetMeter cancelled(QueryBudget{}, &raised_later);
  EXPECT_EQ(slots(filters, cancelled), "Cancelled");
  EXPECT_EQ(asked, 2);

  QueryBudget expired;
  expired.deadline = run::MonotonicClock::now() - std::chrono::seconds(1);
  BudgetMeter late(expired);
  auto r = drive_aggregate_inputs(db(), filters, late);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), run::QueryError::Kind::BudgetExceeded);
  EXPECT_EQ(r.error().error().resource(), store::BudgetResource::Deadline);

  const run::InterruptCheck never = [] { return false; };
  BudgetMeter running(QueryBudget{}, &never);
  EXPECT_EQ(slots(filters, running), "2 3 4 1 | 2 3 4 1");
}

// Random predicate lists: keys of every kind (truncated, garbage, a posting
// damaged to carry a value), sets in every state, over random searches.
// Each call succeeds or fails with one of the node test's own texts, and a
// failed call leaves nothing behind (the sanitizer build checks the leaks).
TEST_F(AggregateInputsTest, RandomPredicatesFailWithTheirOwnTextsOnly) {
  auto damaged = descriptor(number);
  testing::must(
      db().put_index_entry(damaged, index::scalar::scalar_posting_key(number, int_key(2), 2), std::vector<uint8_t>{7}));
  std::mt19937_64 rng(4242);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const auto random_set = [&] {
    using membership::MembershipSet;
    switch (pick(5)) {
      case 0: return MembershipSet{MembershipSet::Ineligible{}};
      case 1: return MembershipSet{MembershipSet::Unbuilt{}};
      case 2: return MembershipSet{MembershipSet::Overflow{}};
      case 3: {
        std::vector<uint64_t> sequences;
        for (uint64_t s = 1; s <= 6; ++s) {
          if (pick(2)) sequences.push_back(s);
        }
        return MembershipSet::list(std::move(sequences));
      }
      default: {
        std::vector<uint8_t> bytes(static_cast<size_t>(pick(3)));
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        return MembershipSet::bitmap(std::move(bytes));
      }
    }
  };
  const auto random_key = [&] {
    std::vector<uint8_t> key = int_key(pick(4));
    switch (pick(3)) {
      case 0: key.resize(static_cast<size_t>(pick(static_cast<int>(key.size())))); break;  // truncated
      case 1: key.assign(static_cast<size_t>(pick(12)), static_cast<uint8_t>(rng())); break;
      default: break;
    }
    return key;
  };
  const std::set<std::string> allowed = {
      "Database(Corrupt(\"a traversal node predicate was tested before its set was built\"))",
      "Database(Corrupt(\"scalar index entry\"))"};
  std::map<std::string, int> outcomes;
  for (int round = 0; round < 400; ++round) {
    std::vector<Filter> filters;
    for (int f = 1 + pick(3); f > 0; --f) {
      if (pick(4) == 0) {
        filters.push_back(equal(1, false));
        continue;
      }
      filters.push_back(graph(filters.size(), static_cast<uint64_t>(pick(4))));
      auto& g = graph_of(filters.back());
      g.start = entities[static_cast<size_t>(pick(static_cast<int>(entities.size())))];
      g.direction = static_cast<uint8_t>(pick(3));
      for (int p = pick(4); p > 0; --p) {
        switch (pick(3)) {
          case 0: g.node_predicates.push_back({NodePredicate::Equal{descriptor(number), random_key()}}); break;
          case 1:
            g.node_predicates.push_back({NodePredicate::Scalar{descriptor(number), random_set(), ScalarKeyRange::Range{}}});
            break;
          default:
            g.node_predicates.push_back(
                {NodePredicate::Point{descriptor(place), random_set(),
                                      index::spatial::PointFilter{index::spatial::PointFilter::Bbox{{0, 1, 0, 1}}}}});
        }
      }
    }
    BudgetMeter meter(QueryBudget{});
    auto r = drive_aggregate_inputs(db(), filters, meter);
    const std::string outcome = r ? "ok" : r.error().display();
    if (!r) {
      EXPECT_TRUE(allowed.contains(outcome)) << outcome;
    }
    ++outcomes[outcome];
  }
  // Every outcome was met, so the draw reaches what it means to test.
  EXPECT_EQ(outcomes.size(), allowed.size() + 1);
}

}  // namespace
}  // namespace dravino::engine::query::filters

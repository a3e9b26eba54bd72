// The pieces of the breadth-first search that need no store: the edge
// property test, the level frontier and the reached-set merge.
#include "core/engine/index/graph/bfs.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace dravino::engine::index::graph {
namespace {

using Op = EdgePropertyFilter::Op;

// The type of the filter value decides how the member is read, and a member of another kind fails
// even NotEqual, as does a missing one. Integers meet unsigned and real members as doubles: the
// largest int64 is 2^63 - 1, which rounds to 2^63 and so equals the member u. Booleans order false
// before true and do not compare with integers. Text compares by bytes, a prefix before the longer
// string.
TEST(EdgePropertiesMatch, ComparesByTheFilterKindAndRejectsWhatDoesNotCompare) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const JsonValue props = {{"i", 3},
                           {"f", 3.0},
                           {"u", uint64_t{1} << 63},
                           {"s", "b\xC3\xA9"},
                           {"t", true},
                           {"n", nullptr},
                           {"a", JsonValue::array({3})}};
  struct Case {
    const char* property;
    EdgePropertyFilter::Value value;
    Op op;
    bool holds;
  };
  const Case cases[] = {
      {"i", int64_t{3}, Op::Equal, true},
      {"f", int64_t{3}, Op::Equal, true},  // an Int filter meets a real member as a double
      {"f", int64_t{2}, Op::Greater, true},
      {"i", 3.5, Op::Less, true},
      {"i", int64_t{3}, Op::NotEqual, false},
      {"i", int64_t{4}, Op::LessOrEqual, true},
      {"i", int64_t{3}, Op::GreaterOrEqual, true},
      {"u", int64_t{std::numeric_limits<int64_t>::max()}, Op::Greater, false},  // 2^63 as doubles: equal
      {"u", int64_t{std::numeric_limits<int64_t>::max()}, Op::Equal, true},
      {"s", std::string_view("b"), Op::Greater, true},  // the shorter first
      {"s", std::string_view("bz"), Op::Greater, true},  // bytes, not code points: 0xC3 after 'z'
      {"s", std::string_view("b\xC3\xA9"), Op::Equal, true},
      {"t", false, Op::Greater, true},
      {"t", true, Op::Equal, true},
      {"missing", int64_t{3}, Op::NotEqual, false},
      {"s", int64_t{3}, Op::NotEqual, false},  // a string against Int
      {"i", std::string_view("3"), Op::NotEqual, false},  // a number against Text
      {"t", int64_t{1}, Op::Equal, false},
      {"n", int64_t{0}, Op::NotEqual, false},
      {"a", int64_t{3}, Op::Equal, false},
      {"f", nan, Op::NotEqual, false},  // NaN fails every comparison
      {"f", nan, Op::Equal, false},
  };
  for (const auto& c : cases) {
    // The filter has to be a named object because the call takes a pointer to it with a length of
    // one.
    const EdgePropertyFilter filter{c.property, c.value, c.op};
    EXPECT_EQ(edge_properties_match(props, {&filter, 1}), c.holds)
        << c.property << " op " << int(c.op) << " value index " << c.value.index();
  }
}

// Filters are joined by and, so one mismatch or one missing member fails the whole test. With no
// filters the value is not inspected, and even the number 7 passes.
TEST(EdgePropertiesMatch, EveryFilterMustHoldOnANonEmptyObject) {
  const EdgePropertyFilter filters[] = {{"w", int64_t{3}, Op::Equal}, {"k", std::string_view("x"), Op::Equal}};
  EXPECT_TRUE(edge_properties_match(JsonValue::object(), {}));
  EXPECT_TRUE(edge_properties_match(JsonValue(7), {})) << "no filters: anything passes";
  EXPECT_TRUE(edge_properties_match({{"w", 3}, {"k", "x"}}, filters));
  EXPECT_FALSE(edge_properties_match({{"w", 3}, {"k", "y"}}, filters));
  EXPECT_FALSE(edge_properties_match({{"w", 3}}, filters));
  // NotEqual is the operator that might be expected to hold when there is nothing to compare; it
  // fails here too.
  const EdgePropertyFilter ne{"w", int64_t{3}, Op::NotEqual};
  EXPECT_FALSE(edge_properties_match(JsonValue::object(), {&ne, 1})) << "an empty object fails any filter";
}

// Takes the collection first, the order in which entities sort, while EntityId itself is built
// with the sequence first.
store::EntityId entity(uint32_t collection, uint64_t sequence) { return store::EntityId{sequence, {collection}}; }

// Just the source sequence varies, which lets a test tell which push an edge came from. The
// destination is fixed and need not match the entity pushed.
ReachingEdgeRef edge_from(uint64_t source) {
  return std::make_shared<const ReachingEdge>(ReachingEdge{
      catalog::EdgeKey{entity(1, source), catalog::EdgeTypeId{1}, entity(1, 0), catalog::GraphContextId{0}}, 0, {}});
}

// The bound counts distinct entities and not pushes. With room for two, the third push repeats
// (2,5) and the list is compacted to two entries instead of failing. (1,9) is then accepted again
// because it is held, while (1,1) would be a third entity and is refused.
TEST(BfsFrontier, AdmitsRepeatsPastTheBoundAndRefusesTheFirstNewEntityBeyondIt) {
  BfsFrontier frontier(2);
  ASSERT_TRUE(frontier.push(entity(2, 5), edge_from(10)));
  ASSERT_TRUE(frontier.push(entity(1, 9), edge_from(11)));
  ASSERT_TRUE(frontier.push(entity(2, 5), edge_from(12))) << "a repeat past the bound compacts and passes";
  EXPECT_TRUE(frontier.compacted());
  ASSERT_TRUE(frontier.push(entity(1, 9), edge_from(13))) << "a held entity is accepted when full";
  const auto refused = frontier.push(entity(1, 1), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "InvalidInput(\"BFS visited limit exceeded\")");

  // Compacting sorts by collection and then sequence, so (1,9) moves ahead of (2,5) although it
  // was pushed later. Of repeated entities the first edge stays: 11 and not 13, 10 and not 12.
  frontier.compact();
  ASSERT_EQ(frontier.entries().size(), 2u);
  EXPECT_EQ(frontier.entries()[0].entity, entity(1, 9));
  EXPECT_EQ(frontier.entries()[0].edge->key.source.sequence, 11u) << "the first push keeps its edge";
  EXPECT_EQ(frontier.entries()[1].entity, entity(2, 5));
  EXPECT_EQ(frontier.entries()[1].edge->key.source.sequence, 10u);

  BfsFrontier closed(0);
  EXPECT_FALSE(closed.push(entity(1, 1), nullptr)) << "a level with no room refuses its first entity";
}

// Both inputs are given sorted and have no entity in common. The merged set ends up in reached:
// (1,2) goes before (1,4), (1,7) between the two collections and (3,1) at the end. The same
// scratch vector serves both calls without being cleared in between, so a merge must not depend on
// what it holds.
TEST(MergeReached, KeepsTheSetSortedByCollectionThenSequence) {
  std::vector<store::EntityId> reached{entity(1, 4), entity(2, 1)}, scratch;
  const std::vector<store::EntityId> added{entity(1, 2), entity(1, 7), entity(3, 1)};
  merge_reached(reached, added, scratch);
  EXPECT_EQ(reached, (std::vector{entity(1, 2), entity(1, 4), entity(1, 7), entity(2, 1), entity(3, 1)}));
  // Adding nothing must leave the set intact, as happens when a level finds no new entities.
  merge_reached(reached, {}, scratch);
  EXPECT_EQ(reached.size(), 5u);
}

}  // namespace
}  // namespace dravino::engine::index::graph

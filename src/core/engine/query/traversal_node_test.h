// The node test of a breadth-first traversal: whether the traversal's node
// predicates admit an entity it reached over an edge. A traversal without
// node predicates admits every entity. A node that fails is remembered for
// the rest of the traversal and refused again without a second test; a node
// that passes is not remembered (the traversal's reached set keeps it from
// being met twice in a later level).
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "core/engine/query/budget_meter.h"
#include "core/engine/store/error.h"

namespace dravino::engine::collections {
class Database;
}

namespace dravino::engine::query {

// A traversal's node predicates, answered from indexes, never from rows.
class NodePredicates {
 public:
  virtual ~NodePredicates() = default;
  // Whether every predicate holds for the entity; charges go to `meter`,
  // whose test the predicates run as `step` says.
  virtual QueryResult<bool> holds(collections::Database& db, BudgetMeter& meter, BudgetMeter::Step step,
                                  store::EntityId entity) = 0;
};

// One traversal run's test: the database, the predicates (none: every
// entity passes), the run's meter and the memo of refused nodes.
class TraversalNodeTest {
 public:
  TraversalNodeTest(collections::Database& db, NodePredicates* predicates, BudgetMeter& meter,
                    BudgetMeter::Step step)
      : db_(&db), predicates_(predicates), meter_(&meter), step_(step) {}

  // An error leaves the node unrecorded.
  QueryResult<bool> test(uint64_t sequence, uint32_t collection);

  collections::Database& database() { return *db_; }
  BudgetMeter& meter() { return *meter_; }
  BudgetMeter::Step step() const { return step_; }
  size_t rejected() const { return rejected_.size(); }

 private:
  collections::Database* db_;
  NodePredicates* predicates_;
  BudgetMeter* meter_;
  BudgetMeter::Step step_;
  std::set<std::pair<uint32_t, uint64_t>> rejected_;  // (collection, sequence)
};

}  // namespace dravino::engine::query

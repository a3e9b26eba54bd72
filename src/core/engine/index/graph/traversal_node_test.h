// The node test of a breadth-first traversal: whether the traversal's node
// predicates admit an entity it reached over an edge. A traversal without
// node predicates admits every entity. A node that fails is remembered for
// the rest of the traversal and refused again without a second test; a node
// that passes is not remembered (the traversal's reached set keeps it from
// being met twice in a later level). The query engine implements the
// predicates; the search pieces here only ask them.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::graph {

// A traversal's node predicates, answered from indexes, never from rows.
class NodePredicates {
 public:
  virtual ~NodePredicates() = default;
  // Whether every predicate holds for the entity; charges go to `meter`,
  // whose test the predicates run as `step` says.
  virtual run::QueryResult<bool> holds(database::Database& db, run::BudgetMeter& meter, run::BudgetMeter::Step step,
                                       store::EntityId entity) = 0;
};

// One traversal run's test: the database, the predicates (none: every
// entity passes), the run's meter and the memo of refused nodes.
class TraversalNodeTest {
 public:
  TraversalNodeTest(database::Database& db, NodePredicates* predicates, run::BudgetMeter& meter,
                    run::BudgetMeter::Step step)
      : db_(&db), predicates_(predicates), meter_(&meter), step_(step) {}

  // An error leaves the node unrecorded.
  run::QueryResult<bool> test(uint64_t sequence, uint32_t collection);

  database::Database& database() { return *db_; }
  run::BudgetMeter& meter() { return *meter_; }
  run::BudgetMeter::Step step() const { return step_; }
  size_t rejected() const { return rejected_.size(); }

 private:
  database::Database* db_;
  NodePredicates* predicates_;
  run::BudgetMeter* meter_;
  run::BudgetMeter::Step step_;
  std::set<std::pair<uint32_t, uint64_t>> rejected_;  // (collection, sequence)
};

}  // namespace dravino::engine::index::graph

// The node predicates of one graph filter as its traversal's node test asks
// them: each answered from one scalar index posting (an equality) or from a
// set built over the whole collection before the traversal (a range or a
// point area), never from the node's row. A predicate holds only for nodes
// of its own index's collection.
#pragma once

#include <span>

#include "core/engine/index/graph/traversal_node_test.h"
#include "core/engine/query/cursors/prepared_filter.h"

namespace dravino::engine::query::filters {

class GraphNodePredicates final : public index::graph::NodePredicates {
 public:
  // Borrows the list, which must outlive the traversal.
  explicit GraphNodePredicates(std::span<const cursors::NodePredicate> predicates) : predicates_(predicates) {}

  // Every predicate in order, the first that fails ending the test. An
  // equality costs one ScalarPostings (Corrupt "scalar index entry" for a
  // posting with a value); a set costs nothing, and one that is not built
  // fails with Corrupt "a traversal node predicate was tested before its
  // set was built".
  run::QueryResult<bool> holds(database::Database& db, run::BudgetMeter& meter, run::BudgetMeter::Step step,
                               store::EntityId entity) override;

 private:
  std::span<const cursors::NodePredicate> predicates_;
};

}  // namespace dravino::engine::query::filters

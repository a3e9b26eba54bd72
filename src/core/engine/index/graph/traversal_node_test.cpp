/*
 * Decides whether a node passes the predicates of a step; without predicates every node passes.
 * Refused nodes are remembered and not evaluated again.
 */
#include "core/engine/index/graph/traversal_node_test.h"

namespace dravino::engine::index::graph {

run::QueryResult<bool> TraversalNodeTest::test(uint64_t sequence, uint32_t collection) {
  if (!predicates_) return true;
  const std::pair node{collection, sequence};
  if (rejected_.contains(node)) return false;
  auto holds = predicates_->holds(*db_, *meter_, step_, store::EntityId{sequence, {collection}});
  if (!holds) return std::unexpected(std::move(holds.error()));
  // Neither passes nor errors are remembered.
  if (!*holds) rejected_.insert(node);
  return *holds;
}

}  // namespace dravino::engine::index::graph

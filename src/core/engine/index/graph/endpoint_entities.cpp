// The entities of one collection that are an end of at least one edge of one
// type in the base graph, for the semi-joins the SQL compiler turns into
// membership sets. With endpoint sets the answer is one range read, one
// entry per entity; without them the collection's adjacency of that
// direction is walked, with one forward skip past the rest of an entity's
// edges once one of them matched. Both are bounded by the caller's budget
// and by two fixed caps; nothing is cached or written.
#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::database {

namespace {

using catalog::EdgeTypeId;
using catalog::GraphContextId;
using run::BudgetMeter;
using store::BudgetResource;
using store::EntityId;

constexpr uint64_t kMaxEndpointEntities = uint64_t{1} << 20;
constexpr uint64_t kMaxEndpointWalkSteps = uint64_t{1} << 26;

Error budget_error(run::QueryError e) { return std::move(e).into_engine(); }

template <typename T>
std::unexpected<Error> failure(run::QueryResult<T> r) {
  return std::unexpected(budget_error(std::move(r.error())));
}

// One entity into the list: a GraphVisited charge and the fixed cap.
Result<void> append_entity(std::vector<store::EntityId>& list, store::EntityId entity, BudgetMeter& meter) {
  if (auto r = meter.charge(BudgetResource::GraphVisited, 1); !r) return failure(std::move(r));
  list.push_back(entity);
  if (list.size() > kMaxEndpointEntities) {
    return std::unexpected(Error::budget_exceeded(BudgetResource::GraphVisited, kMaxEndpointEntities, list.size()));
  }
  return {};
}

}  // namespace

Result<std::vector<store::EntityId>> Database::endpoint_entities(uint32_t collection, EdgeTypeId edge_type,
                                                                 uint8_t direction, const run::QueryBudget& budget,
                                                                 const run::InterruptCheck* interrupt) {
  BudgetMeter meter(budget, interrupt);
  auto header = graph_header();
  if (!header) return std::unexpected(std::move(header.error()));
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  // Any other direction would read an empty set with endpoint sets and the
  // destinations without them.
  if (direction > catalog::DIRECTION_DESTINATION) {
    return std::unexpected(Error::invalid_input("endpoint lists take direction 0 or 1"));
  }
  std::vector<store::EntityId> list;

  if (has_feature(catalog::FEATURE_ENDPOINT_SETS)) {
    const auto prefix = catalog::endpoint_key(GraphContextId{0}, edge_type, direction, collection);
    auto cursor = store::lift(store_->seek(prefix));
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    while (true) {
      auto entry = store::lift(cursor->next());
      if (entry && !*entry) return list;
      if (auto r = meter.check(); !r) return failure(std::move(r));
      if (!entry) return std::unexpected(std::move(entry.error()));
      const auto& [key, value] = **entry;
      if (!kernel::has_prefix(key, prefix)) return list;
      if (!value.empty()) return std::unexpected(Error::corrupt("endpoint key carries a value"));
      size_t position = prefix.size();
      auto sequence = store::decode_integer_key(key, position);
      if (!sequence) return std::unexpected(std::move(sequence.error()));
      if (*sequence == 0 || position != key.size()) return std::unexpected(Error::corrupt("endpoint key fields"));
      if (auto r = append_entity(list, store::EntityId{*sequence, {collection}}, meter); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
  }

  const uint8_t edge_tag =
      direction == catalog::DIRECTION_SOURCE ? catalog::tag::PRIMARY_EDGE : catalog::tag::REVERSE_EDGE;
  const auto prefix = catalog::keyspace_prefix(edge_tag, collection);
  auto cursor = store::lift(store_->seek(prefix));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  uint64_t steps_left = kMaxEndpointWalkSteps;
  while (true) {
    if (auto r = meter.check(); !r) return failure(std::move(r));
    auto entry = store::lift(cursor->peek());
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) break;
    if (steps_left == 0) {
      return std::unexpected(
          Error::budget_exceeded(BudgetResource::GraphEdges, kMaxEndpointWalkSteps, kMaxEndpointWalkSteps + 1));
    }
    --steps_left;
    const auto key = (*entry)->key;
    size_t position = 1;
    auto entity = catalog::decode_graph_entity(key, position);
    if (!entity) return std::unexpected(std::move(entity.error()));
    const size_t entity_end = position;
    auto context = store::decode_integer_key(key, position);
    if (!context) return std::unexpected(std::move(context.error()));
    auto type = store::decode_integer_key(key, position);
    if (!type) return std::unexpected(std::move(type.error()));
    if (*context != 0 || *type != edge_type.value) {
      cursor->advance();
      if (auto r = meter.charge(BudgetResource::GraphEdges, 1); !r) return failure(std::move(r));
      continue;
    }
    // The first key after every edge of this entity in this direction.
    const auto past_entity = catalog::prefix_successor(key.first(entity_end));
    if (auto r = meter.charge(BudgetResource::GraphEdges, 1); !r) return failure(std::move(r));
    if (auto r = append_entity(list, *entity, meter); !r) return std::unexpected(std::move(r.error()));
    if (!past_entity) break;
    if (auto r = store::lift(cursor->skip_to(*past_entity)); !r) return std::unexpected(std::move(r.error()));
  }
  // Ascending and distinct already: the walk meets the entities in key order,
  // which is sequence order, and skips past each one it appends.
  return list;
}

}  // namespace dravino::engine::database

// Edge entries, edge ids and endpoint sets. An edge is a primary entry ('q',
// its properties) and an empty reverse entry ('r'); edges of edge tables
// that need an id get one from the per-transaction EdgeId allocator, written
// back at commit. Endpoint sets list, per (context, type, direction), the
// entities that are an end of such an edge; a database keeps them exactly
// when its first edge was written with the endpoint feature admitted.
#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::database {

namespace {

using catalog::EdgeKey;

struct EdgeEnd {
  store::EntityId entity;
  uint8_t direction;
  uint8_t adjacency_tag;  // where the entity's edges of that direction lie
};

std::array<EdgeEnd, 2> ends_of(const EdgeKey& key) {
  return {EdgeEnd{key.source, catalog::DIRECTION_SOURCE, catalog::tag::PRIMARY_EDGE},
          EdgeEnd{key.destination, catalog::DIRECTION_DESTINATION, catalog::tag::REVERSE_EDGE}};
}

std::vector<uint8_t> member_key(const EdgeKey& key, const EdgeEnd& end) {
  auto member = catalog::endpoint_key(key.context, key.edge_type, end.direction, end.entity.collection.value);
  store::push_integer_key(member, end.entity.sequence);
  return member;
}

}  // namespace

Result<void> Database::put_edge_entries(const EdgeKey& key, std::span<const uint8_t> properties) {
  if (auto r = gated_put(catalog::edge_key_without_id(catalog::tag::PRIMARY_EDGE, key), properties); !r) return r;
  return gated_put(catalog::edge_key_without_id(catalog::tag::REVERSE_EDGE, key), {});
}

Result<EdgeKey> Database::write_new_edge(const EdgeKey& key, std::span<const uint8_t> properties, bool existed) {
  auto kept = endpoint_sets_enabled();
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (auto r = put_edge_entries(key, properties); !r) return std::unexpected(std::move(r.error()));
  if (*kept && !existed) {
    if (auto r = record_endpoints(key); !r) return std::unexpected(std::move(r.error()));
  }
  return key;
}

Result<std::pair<EdgeKey, uint64_t>> Database::allocate_edge_id(const EdgeKey& key,
                                                                std::span<const uint8_t> properties) {
  uint64_t candidate = 1;
  if (edge_ids_.next) {
    candidate = *edge_ids_.next;
  } else if (has_feature(catalog::FEATURE_EDGE_IDENTITY)) {
    if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
    auto stored = catalog::read_three_copies<uint64_t>(*store_, catalog::copy_keys(catalog::edge_id_allocator_key),
                                                       catalog::decode_edge_id_allocator);
    if (!stored) return std::unexpected(std::move(stored.error()));
    candidate = *stored;
  }
  if (candidate == UINT64_MAX) return std::unexpected(Error::invalid_input("graph edge identities exhausted"));
  // A later failure does not give the id back: ids may have gaps.
  edge_ids_ = {candidate + 1, true};

  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  const auto primary = catalog::edge_key(catalog::tag::PRIMARY_EDGE, key, candidate);
  auto taken = store::lift(store_->get(primary));
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (*taken) return std::unexpected(Error::corrupt("graph edge-id allocator is behind an existing edge id"));
  if (auto r = admit_feature(catalog::FEATURE_EDGE_IDENTITY); !r) return std::unexpected(std::move(r.error()));
  auto kept = endpoint_sets_enabled();
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (auto r = gated_put(primary, properties); !r) return std::unexpected(std::move(r.error()));
  if (auto r = gated_put(catalog::edge_key(catalog::tag::REVERSE_EDGE, key, candidate), {}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (*kept) {
    if (auto r = record_endpoints(key); !r) return std::unexpected(std::move(r.error()));
  }
  return std::pair{key, candidate};
}

Result<bool> Database::endpoint_sets_enabled() {
  if (has_feature(catalog::FEATURE_ENDPOINT_SETS)) return true;
  if (endpoints_.decision != EndpointDecision::Undecided) return endpoints_.decision == EndpointDecision::Kept;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  // Edges written before the feature existed have no members: such a
  // database never keeps endpoint sets.
  for (const uint8_t edge_tag : {catalog::tag::PRIMARY_EDGE, catalog::tag::REVERSE_EDGE}) {
    const uint8_t prefix[] = {edge_tag};
    auto any = prefix_has_keys(prefix);
    if (!any) return std::unexpected(std::move(any.error()));
    if (*any) {
      endpoints_.decision = EndpointDecision::NotKept;
      return false;
    }
  }
  if (auto r = admit_feature(catalog::FEATURE_ENDPOINT_SETS); !r) return std::unexpected(std::move(r.error()));
  endpoints_.decision = EndpointDecision::Kept;
  return true;
}

Result<void> Database::record_endpoints(const EdgeKey& key) {
  for (const auto& end : ends_of(key)) {
    auto member = member_key(key, end);
    if (endpoints_.memo.contains(member)) continue;
    if (auto r = gated_put(member, {}); !r) return r;
    // Past the bound a member is simply written again by a later edge.
    if (endpoints_.memo.size() < EndpointSetState::MEMO_LIMIT) endpoints_.memo.insert(std::move(member));
  }
  return {};
}

Result<void> Database::retire_endpoints(std::span<const EdgeKey> edges) {
  if (!has_feature(catalog::FEATURE_ENDPOINT_SETS)) return {};
  std::set<std::vector<uint8_t>> handled;
  for (const auto& edge : edges) {
    for (const auto& end : ends_of(edge)) {
      auto member = member_key(edge, end);
      if (!handled.insert(member).second) continue;
      const auto remaining =
          catalog::adjacency_prefix(end.adjacency_tag, end.entity, edge.context, edge.edge_type);
      auto kept = prefix_has_keys(remaining);
      if (!kept) return std::unexpected(std::move(kept.error()));
      if (*kept) continue;
      if (auto r = gated_remove(member); !r) return std::unexpected(std::move(r.error()));
      endpoints_.memo.erase(member);
    }
  }
  return {};
}

}  // namespace dravino::engine::database

// The checks every edge write and edge read leans on: may an entity be an
// end, is an edge stored whole (both entries, sound properties), the record
// limit of an edge's properties, and the prologue of a write to one edge.
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_properties.h"

namespace dravino::engine::database {

namespace {

// What an edge's entries cost beside its properties under the record limit.
constexpr uint64_t EDGE_OVERHEAD = 64;

}  // namespace

Result<std::vector<uint8_t>> Database::encode_edge_within_limit(const JsonValue& properties) const {
  auto encoded = index::graph::encode_edge_properties(properties);
  if (!encoded) return encoded;
  if (limits_ && encoded->size() + EDGE_OVERHEAD > limits_->wal_reserve) {
    return std::unexpected(Error::invalid_input("encoded edge exceeds configured record limit"));
  }
  return encoded;
}

Result<void> Database::check_edge_endpoint(store::EntityId entity) {
  if (entity.collection.value == 0 || entity.sequence == 0) return std::unexpected(Error::not_found("graph endpoint"));
  if (drop_in_flight_ == entity.collection.value) {
    return std::unexpected(
        Error::invalid_input("graph endpoint is in a collection that is DROPPING; no edge may be written onto it"));
  }
  if (fresh_entities_.is_fresh(entity)) return {};
  auto row = has_row(entity);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(Error::not_found("graph endpoint"));
  return {};
}

Result<bool> Database::edge_exists(const catalog::EdgeKey& key) {
  // An end made by this handle has no edge it did not write itself; link
  // then writes such an edge as if new, which only repeats its members.
  if (fresh_entities_.is_fresh(key.source) || fresh_entities_.is_fresh(key.destination)) return false;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto primary = store::lift(store_->get(catalog::edge_key_without_id(catalog::tag::PRIMARY_EDGE, key)));
  if (!primary) return std::unexpected(std::move(primary.error()));
  auto reverse = store::lift(store_->get(catalog::edge_key_without_id(catalog::tag::REVERSE_EDGE, key)));
  if (!reverse) return std::unexpected(std::move(reverse.error()));
  if (!*primary && !*reverse) return false;
  if (!*primary || !*reverse) return std::unexpected(Error::corrupt("graph primary/reverse mismatch"));
  if (auto properties = index::graph::decode_edge_properties(**primary); !properties) {
    return std::unexpected(std::move(properties.error()));
  }
  if (!(*reverse)->empty()) return std::unexpected(Error::corrupt("nonempty reverse edge marker"));
  return true;
}

Result<bool> Database::read_edge_pair(const catalog::EdgeKey& key, uint64_t edge_id) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto primary = store::lift(store_->get(catalog::edge_key(catalog::tag::PRIMARY_EDGE, key, edge_id)));
  if (!primary) return std::unexpected(std::move(primary.error()));
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto reverse = store::lift(store_->get(catalog::edge_key(catalog::tag::REVERSE_EDGE, key, edge_id)));
  if (!reverse) return std::unexpected(std::move(reverse.error()));
  if (!*primary) {
    if (!*reverse) return false;
    return std::unexpected(Error::corrupt("reverse edge without authoritative primary"));
  }
  if (auto properties = index::graph::decode_edge_properties(**primary); !properties) {
    return std::unexpected(std::move(properties.error()));
  }
  if (!*reverse || !(*reverse)->empty()) {
    return std::unexpected(Error::corrupt("missing/nonempty reverse edge marker"));
  }
  return true;
}

Result<void> Database::begin_edge_write(const catalog::EdgeKey& key) {
  if (auto r = start_write(); !r) return r;
  auto header = graph_header();
  if (!header) return std::unexpected(std::move(header.error()));
  if (auto r = catalog::check_known_edge_type(*header, key.edge_type); !r) return r;
  return catalog::check_known_context(*header, key.context);
}

}  // namespace dravino::engine::database

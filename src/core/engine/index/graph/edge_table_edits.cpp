// Rewrites and removals of edges that edge-table statements found: a
// rewrite replaces the primary entry's properties only (the reverse entry
// and the endpoint sets do not change); a removal takes both entries.
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"

namespace dravino::engine::database {

using catalog::EdgeKey;

// Gives false, with nothing written, when the edge does not exist. The properties are encoded
// before the lookup, so an object over the limit is refused even for an absent edge, and only a
// failed rewrite goes through poison_with.
Result<bool> Database::update_edge(const EdgeKey& key, uint64_t edge_id, const JsonValue& properties) {
  if (auto r = begin_edge_write(key); !r) return std::unexpected(std::move(r.error()));
  auto encoded = encode_edge_within_limit(properties);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  auto exists = read_edge_pair(key, edge_id);
  // One return serves both cases: the lookup's error and its plain false.
  if (!exists || !*exists) return exists;
  if (auto r = rewrite_edge_properties(key, edge_id, *encoded); !r) return poison_with<bool>(std::move(r.error()));
  return true;
}

Result<void> Database::rewrite_edge_properties(const EdgeKey& key, uint64_t edge_id,
                                               std::span<const uint8_t> properties) {
  return gated_put(catalog::edge_key(catalog::tag::PRIMARY_EDGE, key, edge_id), properties);
}

Result<std::pair<EdgeKey, uint64_t>> Database::update_one_edge(const EdgeKey& key, uint64_t edge_id,
                                                               const JsonValue& properties) {
  if (auto r = update_edge(key, edge_id, properties); !r) return std::unexpected(std::move(r.error()));
  return std::pair{key, edge_id};
}

// Rows are taken in order and the first error ends the loop: if the second of three is refused,
// the first has already been through update_edge and the third is not tried.
Result<uint64_t> Database::update_edges(std::span<const catalog::EdgeRow> rows) {
  for (const auto& row : rows) {
    if (auto r = update_edge(row.key, row.id, row.properties); !r) return std::unexpected(std::move(r.error()));
  }
  return rows.size();
}

Result<bool> Database::delete_edges(const EdgeKey& key, uint64_t edge_id, bool retire) {
  // The span refers to this function's own parameter, so it is valid only during the call.
  return delete_edge(key, std::span(&edge_id, 1), retire);
}

}  // namespace dravino::engine::database

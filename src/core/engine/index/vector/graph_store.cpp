/*
 * Moves a Vamana graph between the store and memory, with a node split over two keys: its record,
 * and its adjacency, which can be rewritten alone when only links change. Upkeep loads nodes into
 * a VamanaNodeCache, edits their links there and adds each changed sequence to dirty.
 * write_dirty_adjacency then encodes those nodes' links; it writes neither records nor the header,
 * so the caller puts these itself.
 */
#include "core/engine/index/vector/graph_store.h"

#include "core/engine/index/vector/graph_node_cache.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::index::vector {

Result<VamanaHeader> read_vamana_header(Database& db, uint64_t index) {
  // The header lies under the node key of sequence 0, so no node may use that sequence, and walks
  // over the node keys have to skip it.
  auto bytes = read_store_key(db, vamana_node_key(index, 0));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return VamanaHeader{};
  return decode_vamana_header(**bytes);
}

Result<void> write_vamana_header(Database& db, uint64_t index, const VamanaHeader& header) {
  return put_store_key(db, vamana_node_key(index, 0), encode_vamana_header(header));
}

// A new node also needs an adjacency record, even with no links, since read_vamana_node refuses a
// record without one.
Result<void> write_vamana_node(Database& db, uint64_t index, uint64_t sequence, std::span<const uint8_t> record) {
  return put_store_key(db, vamana_node_key(index, sequence), record);
}

Result<void> write_vamana_adjacency(Database& db, uint64_t index, uint64_t sequence,
                                    std::span<const VamanaNeighbour> pruned, std::span<const VamanaNeighbour> added) {
  return put_store_key(db, vamana_adjacency_key(index, sequence), encode_vamana_adjacency(pruned, added));
}

Result<std::optional<VamanaNode>> read_vamana_node(Database& db, uint64_t index, size_t dimension,
                                                   uint64_t sequence) {
  auto record = read_store_key(db, vamana_node_key(index, sequence));
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return std::nullopt;
  // Decoded only to validate the bytes against the dimension; the node keeps the raw record, which
  // callers later view in place.
  if (auto decoded = decode_vamana_node(**record, dimension); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  auto links = read_store_key(db, vamana_adjacency_key(index, sequence));
  if (!links) return std::unexpected(std::move(links.error()));
  if (!*links) return std::unexpected(Error::corrupt("vamana node has no adjacency record"));
  auto adjacency = decode_vamana_adjacency(**links, sequence);
  if (!adjacency) return std::unexpected(std::move(adjacency.error()));
  return VamanaNode{std::move(**record), std::move(adjacency->pruned), std::move(adjacency->added)};
}

Result<bool> load_vamana_node(VamanaNodeCache& cache, Database& db, uint64_t index, size_t dimension,
                              uint64_t sequence) {
  // The cached node comes first because it may hold link edits that neither the kept nodes nor the
  // store have yet.
  if (cache.nodes.contains(sequence)) return true;
  if (cache.kept != nullptr) {
    if (const ReadVamanaNode* kept = cache.kept->find(sequence)) {
      cache.nodes.emplace(sequence, edited_vamana_node(*kept));
      return true;
    }
  }
  auto node = read_vamana_node(db, index, dimension, sequence);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!*node) return false;
  // Must precede the emplace below, which moves the node's contents away.
  if (cache.kept != nullptr) cache.kept->keep(db, sequence, **node);
  cache.nodes.emplace(sequence, std::move(**node));
  return true;
}

VamanaNode* find_cached_vamana_node(VamanaNodeCache& cache, uint64_t sequence) {
  auto found = cache.nodes.find(sequence);
  return found == cache.nodes.end() ? nullptr : &found->second;
}

Result<void> write_dirty_adjacency(VamanaNodeCache& cache, Database& db, uint64_t index) {
  // One key and one record buffer serve every write.
  std::vector<uint8_t> key = vamana_adjacency_prefix(index);
  const size_t prefix = key.size();
  std::vector<uint8_t> record;
  for (uint64_t sequence : cache.dirty) {
    const VamanaNode* node = find_cached_vamana_node(cache, sequence);
    if (node == nullptr) continue;
    // Cuts off the previous sequence, leaving the shared index prefix for the next one.
    key.resize(prefix);
    store::push_integer_key(key, sequence);
    encode_vamana_adjacency(node->pruned, node->added, record);
    if (auto r = put_store_key(db, key, record); !r) return r;
  }
  return {};
}

}  // namespace dravino::engine::index::vector

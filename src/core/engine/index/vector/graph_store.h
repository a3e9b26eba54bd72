// The Vamana graph's records in the store (formats in graph_records.h): the
// header, a node read whole (its record and its adjacency), the writers of
// the three records, and the node cache of one upkeep operation, which loads
// the nodes the operation touches, lets it edit their links in memory and
// writes each changed adjacency record once at the end. Every read and write
// refuses a poisoned Database with Failed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// An index without a header is an empty graph.
Result<VamanaHeader> read_vamana_header(database::Database& db, uint64_t index);
Result<void> write_vamana_header(database::Database& db, uint64_t index, const VamanaHeader& header);
Result<void> write_vamana_node(database::Database& db, uint64_t index, uint64_t sequence,
                               std::span<const uint8_t> record);
Result<void> write_vamana_adjacency(database::Database& db, uint64_t index, uint64_t sequence,
                                    std::span<const VamanaNeighbour> pruned, std::span<const VamanaNeighbour> added);

// None when the sequence has no node record; Corrupt "vamana node has no
// adjacency record" when its links are missing, and the decoders' texts.
Result<std::optional<VamanaNode>> read_vamana_node(database::Database& db, uint64_t index, size_t dimension,
                                                   uint64_t sequence);

class KeptVamanaNodes;

// The working set of one upkeep operation; never shared.
struct VamanaNodeCache {
  std::unordered_map<uint64_t, VamanaNode> nodes;
  std::unordered_set<uint64_t> dirty;
  // The Database's kept nodes the operation reads through
  // (graph_node_cache.h), if any.
  KeptVamanaNodes* kept = nullptr;
};

// Whether the node exists, loading it into the cache unless it is there:
// from the kept nodes the cache reads through when they hold it, else from
// the store, kept there as well when it fits.
Result<bool> load_vamana_node(VamanaNodeCache& cache, database::Database& db, uint64_t index, size_t dimension,
                              uint64_t sequence);
// The cached node, if loaded. The pointer stays valid while nodes are added.
VamanaNode* find_cached_vamana_node(VamanaNodeCache& cache, uint64_t sequence);
// The adjacency record of every dirty node in the cache; the first failure
// stops the writes.
Result<void> write_dirty_adjacency(VamanaNodeCache& cache, database::Database& db, uint64_t index);

// The links a node holds in both of its lists.
inline size_t link_count(const VamanaNode& node) { return node.pruned.size() + node.added.size(); }

}  // namespace dravino::engine::index::vector

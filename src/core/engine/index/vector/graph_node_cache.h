// Reading a Vamana graph's nodes for a search: each node's record and its
// links, read whole and checked by read_vamana_node. A query's search reads
// through the decoded nodes kept on the Database between searches, which
// hold while the store generation they were read at lasts, so a node seen
// before costs no tree descent and no decoding; an insert's search reads
// into the insert's own node cache, where the nodes it links and re-prunes
// next are found without reading them again. Failures are never kept: a
// failing node fails every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// One node as a search walks it.
struct ReadVamanaNode {
  std::vector<uint8_t> record;   // the node record whole
  std::vector<uint64_t> links;   // the neighbours' sequences, pruned first, as stored
  std::vector<uint8_t> sidecar;  // once a rerank found it matching the record; else empty
};

// The kept nodes take at most this many bytes; nodes read beyond it serve
// one search.
inline constexpr size_t kVamanaNodeCacheBytes = size_t{64} << 20;

class VamanaNodeReader {
 public:
  // Through the Database's kept nodes of `index` when `kept`, dropping them
  // first if the store generation or the index differs.
  VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, bool kept);
  // Reading into an upkeep operation's cache as well, which keeps each node
  // read for the operation's edits; the operation writes nothing before its
  // reads are done.
  VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, VamanaNodeCache& upkeep);

  // The node, valid while the reader lasts; null when the sequence has no
  // node record. Failed on a poisoned Database, and read_vamana_node's
  // failures.
  Result<const ReadVamanaNode*> node(uint64_t sequence);

  // The sidecar a rerank found matching a kept node's record, if any; and
  // keeping one beside its kept node (a node not kept keeps none).
  const std::vector<uint8_t>* checked_sidecar(uint64_t sequence) const;
  void keep_checked_sidecar(uint64_t sequence, std::span<const uint8_t> sidecar);

 private:
  struct Kept;
  database::Database& db_;
  const uint64_t index_;
  const size_t dimension_;
  Kept* kept_ = nullptr;
  VamanaNodeCache* upkeep_ = nullptr;
  std::unordered_map<uint64_t, ReadVamanaNode> own_;
};

}  // namespace dravino::engine::index::vector

// Reading a Vamana graph's nodes: each node's record and its links, read
// whole and checked by read_vamana_node. Searches and upkeep operations read
// through the decoded nodes kept on the Database, which hold while the graph
// generation they were read at lasts, so a node seen before costs no tree
// descent and no decoding. An upkeep operation that succeeds hands the nodes
// it wrote back to them in their new form, so its own writes leave them
// current. Failures are never kept: a failing node fails every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/kept_node_slots.h"
#include "core/engine/index/vector/sequence_table.h"
#include "core/engine/index/vector/walked_node.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// The kept nodes take at most the larger of this many bytes and the store's
// page cache budget unless limited otherwise: a host that gives the store
// room for a large graph's pages has it for the graph's decoded nodes too.
// Nodes read beyond the limit serve one operation.
inline constexpr size_t kVamanaNodeCacheBytes = size_t{64} << 20;

// The default byte limit of memory kept beside the store for its vector
// indexes: `floor`, or the page cache's size where that is larger.
size_t kept_bytes_limit(database::Database& db, size_t floor);

// The decoded nodes of one index kept on the Database.
class KeptVamanaNodes final : public database::FloorReadCache {
 public:
  // The Database's kept nodes of `index`, dropped first unless they were
  // read for `index` at the current graph generation.
  static KeptVamanaNodes& of(database::Database& db, uint64_t index);

  // The kept node of `sequence`, or null.
  const ReadVamanaNode* find(uint64_t sequence) const { return nodes_.find(sequence); }
  // Starts the memory's fetch of where find(sequence) looks first.
  void prefetch(uint64_t sequence) const { nodes_.prefetch(sequence); }
  // Starts the memory's fetch of the first `bytes` of the kept node of
  // `sequence`, if any: an operation that reads nodes one by one asks for
  // the next few ahead.
  void prefetch_node(uint64_t sequence, size_t bytes) const;
  // The sequences below this one are the dense ones, held without hashing.
  uint64_t direct_span() const { return nodes_.direct_span(); }
  // The copied heads of the dense sequences' nodes.
  const DenseHeads& heads() const { return nodes_.heads(); }
  // Keeps a node just read from the store, when the kept nodes are still
  // current and it fits; the kept node, or null.
  const ReadVamanaNode* keep(const database::Database& db, uint64_t sequence, const VamanaNode& node);

  // The sidecar a rerank found matching a kept node's record at the current
  // store generation, if any; and keeping one beside its kept node (a node
  // not kept keeps none). A sidecar lives under other keys than the graph,
  // so it lasts one store generation only.
  const std::vector<uint8_t>* checked_sidecar(const database::Database& db, uint64_t sequence) const;
  void keep_checked_sidecar(const database::Database& db, uint64_t sequence, std::span<const uint8_t> sidecar);
  // Starts the memory's fetch of where checked_sidecar(sequence) looks.
  void prefetch_sidecar(uint64_t sequence) const { sidecars_.prefetch(sequence); }

  // The graph's header as read at the current graph generation, if kept;
  // and keeping one just read.
  const VamanaHeader* header() const { return header_ ? &*header_ : nullptr; }
  void keep_header(const database::Database& db, const VamanaHeader& header);

  // One bit per dense sequence, every one clear between walks: a walk
  // marks its visits here and clears what it marked when it ends, so that
  // no walk clears a bit per node of the graph.
  std::vector<uint64_t>& visit_bits() { return visit_bits_; }

  // The graph generation an upkeep operation saw before its first write.
  uint64_t generation() const { return generation_; }
  // After an upkeep operation's last write: when the kept nodes were current
  // at `before`, its written nodes (`cache`'s dirty ones) replace theirs,
  // `removed` goes, and they are current again; otherwise they are dropped.
  void take_written(const database::Database& db, uint64_t before, const VamanaNodeCache& cache,
                    std::optional<uint64_t> removed);

  // Drops every kept node; from now on they take at most `bytes`.
  void limit(size_t bytes);
  // Drops every kept node.
  void clear();

 private:
  // Replaces or adds the node of `sequence`, or forgets it when it no longer
  // fits.
  void put(uint64_t sequence, ReadVamanaNode::Owned node);
  void forget(uint64_t sequence);
  void forget_sidecar(uint64_t sequence);

  // A sidecar found matching its node's record, and the store generation
  // it was checked at.
  struct CheckedSidecar {
    std::vector<uint8_t> bytes;
    uint64_t generation = 0;
  };

  uint64_t generation_ = 0;
  uint64_t index_ = 0;
  // Declared before the nodes, so that it outlasts them.
  NodeArena arena_;
  std::optional<VamanaHeader> header_;
  size_t bytes_ = 0;
  size_t limit_ = kVamanaNodeCacheBytes;
  KeptNodeSlots nodes_;
  SequenceTable<CheckedSidecar> sidecars_;
  std::vector<uint64_t> visit_bits_;
};

// The most bytes the Database's kept nodes take, dropping those kept.
void limit_kept_vamana_nodes(database::Database& db, size_t bytes);

// read_vamana_header through the header kept beside the index's kept nodes:
// a search reads the header once while the graph generation lasts.
Result<VamanaHeader> kept_vamana_header(database::Database& db, uint64_t index);

class VamanaNodeReader {
 public:
  // Through the Database's kept nodes of `index` when `kept`.
  VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, bool kept);
  // An upkeep operation's read: through the kept nodes its cache reads
  // through, if any, keeping in its cache the nodes they cannot hold, for
  // the operation's edits. The operation writes nothing before its reads
  // are done.
  VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, VamanaNodeCache& upkeep);

  // The node, valid while the reader lasts; null when the sequence has no
  // node record. Failed on a poisoned Database, and read_vamana_node's
  // failures.
  Result<const ReadVamanaNode*> node(uint64_t sequence);
  // Starts the memory's fetch of where node(sequence) looks first among the
  // kept nodes: a walk asks for a node's links together before it reads
  // them one by one.
  void prefetch(uint64_t sequence) const {
    if (kept_ != nullptr) kept_->prefetch(sequence);
  }
  // The sequences below this one are the kept nodes' dense ones (none
  // without kept nodes).
  uint64_t direct_span() const { return kept_ != nullptr ? kept_->direct_span() : 0; }
  // The kept nodes' visit bits (none without kept nodes).
  std::vector<uint64_t>* visit_bits() const { return kept_ != nullptr ? &kept_->visit_bits() : nullptr; }
  // The kept nodes' copied heads (none without kept nodes).
  const DenseHeads* dense_heads() const { return kept_ != nullptr ? &kept_->heads() : nullptr; }

 private:
  database::Database& db_;
  const uint64_t index_;
  const size_t dimension_;
  KeptVamanaNodes* kept_ = nullptr;
  VamanaNodeCache* upkeep_ = nullptr;
  std::unordered_map<uint64_t, ReadVamanaNode::Owned> own_;
};

}  // namespace dravino::engine::index::vector

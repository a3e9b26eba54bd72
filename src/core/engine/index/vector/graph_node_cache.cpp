/*
 * Keeps decoded graph nodes on the Database between operations, within one byte budget that nodes
 * and checked sidecars share. A reader asks the kept nodes first, then the store, and offers them
 * what it read; a node they refuse is owned by the reader instead. The graph generation decides
 * whether nodes and header still hold, the store generation whether a sidecar does. An insert or
 * erase must move bytes_ by the same amount, or the limit drifts.
 */
#include "core/engine/index/vector/graph_node_cache.h"

#include <algorithm>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/kernel/page.h"

namespace dravino::engine::index::vector {

namespace {

// A kept node's bytes beyond its allocation's: the allocator's own and the
// node's share of the slots that find it.
constexpr size_t kKeptNodeOverhead = 48;

// The node's allocation, its overhead, and the copy of its head that a
// direct node has beside it: about its record's bytes for the lanes, and
// 32 bytes for its scale, norm and the node's address.
size_t footprint(size_t record_size, size_t links) {
  // A 1,000-byte record is thus charged 1,080 bytes on top of its allocation.
  return ReadVamanaNode::size(record_size, links) + kKeptNodeOverhead + record_size + 32;
}
size_t footprint(const ReadVamanaNode& node) { return footprint(node.record().size(), node.links().size()); }

}  // namespace

size_t kept_bytes_limit(database::Database& db, size_t floor) {
  return std::max(floor, size_t{db.store().pool().frame_count()} * kernel::PAGE_SIZE);
}

// The Database has one slot, so asking for a second index drops the first one's nodes. A slot that
// is empty or holds another kind of cache is replaced and gets the default limit; a stale one is
// only cleared, which preserves a limit set earlier.
KeptVamanaNodes& KeptVamanaNodes::of(database::Database& db, uint64_t index) {
  auto& slot = db.vector_read_cache();
  auto* kept = dynamic_cast<KeptVamanaNodes*>(slot.get());
  if (kept == nullptr) {
    slot = std::make_unique<KeptVamanaNodes>();
    kept = static_cast<KeptVamanaNodes*>(slot.get());
    kept->limit_ = kept_bytes_limit(db, kVamanaNodeCacheBytes);
  } else if (kept->generation_ == db.graph_generation() && kept->index_ == index) {
    return *kept;
  } else {
    kept->clear();
  }
  kept->generation_ = db.graph_generation();
  kept->index_ = index;
  return *kept;
}

// A sequence already kept is refused rather than replaced, so pointers handed out for it stay
// good. The limit is inclusive: with 900 of 1,000 bytes used, a footprint of 100 fits and 101 does
// not.
const ReadVamanaNode* KeptVamanaNodes::keep(const database::Database& db, uint64_t sequence, const VamanaNode& node) {
  if (generation_ != db.graph_generation()) return nullptr;
  ReadVamanaNode::Owned walked = walked_vamana_node(node, &arena_);
  const size_t bytes = footprint(*walked);
  if (bytes_ + bytes > limit_ || find(sequence) != nullptr) return nullptr;
  bytes_ += bytes;
  const ReadVamanaNode* kept = walked.get();
  nodes_.insert(sequence, std::move(walked));
  return kept;
}

// A sidecar from an older store generation is reported as absent, yet its bytes count until it is
// replaced or forgotten.
const std::vector<uint8_t>* KeptVamanaNodes::checked_sidecar(const database::Database& db, uint64_t sequence) const {
  const CheckedSidecar* found = sidecars_.find(sequence);
  if (found == nullptr || found->generation != db.store_generation()) return nullptr;
  return &found->bytes;
}

void KeptVamanaNodes::keep_checked_sidecar(const database::Database& db, uint64_t sequence,
                                           std::span<const uint8_t> sidecar) {
  if (find(sequence) == nullptr) return;
  // Forgetting first gives the old bytes back before the limit is tested; a replacement that does
  // not fit leaves no sidecar at all.
  forget_sidecar(sequence);
  if (bytes_ + sidecar.size() > limit_) return;
  sidecars_.insert(sequence, {{sidecar.begin(), sidecar.end()}, db.store_generation()});
  bytes_ += sidecar.size();
}

void KeptVamanaNodes::keep_header(const database::Database& db, const VamanaHeader& header) {
  if (generation_ == db.graph_generation()) header_ = header;
}

void KeptVamanaNodes::prefetch_node(uint64_t sequence, size_t bytes) const {
  const auto* node = reinterpret_cast<const uint8_t*>(find(sequence));
  if (node == nullptr) return;
  // `bytes` may reach past the node's end, since a prefetch is only a hint and does not fault.
  for (size_t at = 0; at < bytes; at += NodeArena::kLine) __builtin_prefetch(node + at);
}

void KeptVamanaNodes::take_written(const database::Database& db, uint64_t before, const VamanaNodeCache& cache,
                                   std::optional<uint64_t> removed) {
  if (generation_ != before) {
    clear();
  } else {
    for (uint64_t sequence : cache.dirty) {
      auto written = cache.nodes.find(sequence);
      if (written == cache.nodes.end()) continue;
      const VamanaNode& node = written->second;
      ReadVamanaNode* kept = nodes_.find(sequence);
      // A node whose links alone changed keeps its block while they fit it
      // (every kept node's block is the arena's), and its copied head; one
      // that no longer fits the limit goes, as put would drop it.
      if (kept != nullptr) {
        // Measured before relink, which changes the link count this size depends on.
        const size_t old_bytes = footprint(*kept);
        const size_t new_bytes = footprint(kept->record().size(), link_count(node));
        // The limit is tested first, so a node is never relinked and then found too large. With
        // 1,000 bytes in use, an old size of 200 and a new one of 260, the limit must be at least
        // 1,060.
        if (bytes_ - old_bytes + new_bytes <= limit_ && kept->relink(node, true)) {
          bytes_ = bytes_ - old_bytes + new_bytes;
          forget_sidecar(sequence);
          continue;
        }
      }
      // One rebuilt around the same head takes that head's norm rather than
      // summing it again.
      const bool same_head = kept != nullptr && std::ranges::equal(kept->record(), node.record);
      // The new node is built before put forgets the old one, whose norm it may still need.
      put(sequence, walked_vamana_node(node, &arena_, same_head ? kept : nullptr));
    }
    // Comes after the loop, so that a removed node that was also dirty does not return.
    if (removed) forget(*removed);
  }
  // The operation may have written the header.
  header_.reset();
  // Holds after a clear too: an empty cache is current at any generation.
  generation_ = db.graph_generation();
}

void KeptVamanaNodes::limit(size_t bytes) {
  clear();
  limit_ = bytes;
}

void KeptVamanaNodes::clear() {
  // The nodes go before the arena whose blocks they occupy. The limit, index and generation stay
  // as they are.
  nodes_.clear();
  arena_.release();
  sidecars_.clear();
  header_.reset();
  bytes_ = 0;
}

void KeptVamanaNodes::put(uint64_t sequence, ReadVamanaNode::Owned node) {
  // The old node goes even when the new one will not fit, because its links or record are out of
  // date.
  forget(sequence);
  const size_t bytes = footprint(*node);
  if (bytes_ + bytes > limit_) return;
  bytes_ += bytes;
  nodes_.insert(sequence, std::move(node));
}

void KeptVamanaNodes::forget(uint64_t sequence) {
  forget_sidecar(sequence);
  const ReadVamanaNode* found = nodes_.find(sequence);
  if (found == nullptr) return;
  // The footprint is taken from the node as it stands, so it must equal what was last added for
  // it, and be read before the erase.
  bytes_ -= footprint(*found);
  nodes_.erase(sequence);
}

void KeptVamanaNodes::forget_sidecar(uint64_t sequence) {
  const CheckedSidecar* found = sidecars_.find(sequence);
  if (found == nullptr) return;
  bytes_ -= found->bytes.size();
  sidecars_.erase(sequence);
}

void limit_kept_vamana_nodes(database::Database& db, size_t bytes) {
  // Index 0 serves only to reach the cache, which is emptied anyway; the limit outlasts the later
  // switch to a real index.
  KeptVamanaNodes::of(db, 0).limit(bytes);
}

Result<VamanaHeader> kept_vamana_header(database::Database& db, uint64_t index) {
  // Tested before the kept header, so a poisoned Database does not answer from memory.
  if (db.poisoned()) return std::unexpected(Error::failed());
  KeptVamanaNodes& kept = KeptVamanaNodes::of(db, index);
  if (const VamanaHeader* header = kept.header()) return *header;
  auto header = read_vamana_header(db, index);
  if (header) kept.keep_header(db, *header);
  return header;
}

VamanaNodeReader::VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, bool kept)
    : db_(db), index_(index), dimension_(dimension), kept_(kept ? &KeptVamanaNodes::of(db, index) : nullptr) {}

// Uses the cache's own pointer instead of calling KeptVamanaNodes::of, so nothing is dropped or
// restamped here.
VamanaNodeReader::VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, VamanaNodeCache& upkeep)
    : db_(db), index_(index), dimension_(dimension), kept_(upkeep.kept), upkeep_(&upkeep) {}

Result<const ReadVamanaNode*> VamanaNodeReader::node(uint64_t sequence) {
  if (db_.poisoned()) return std::unexpected(Error::failed());
  if (kept_ != nullptr) {
    if (const ReadVamanaNode* found = kept_->find(sequence)) return found;
  }
  auto read = read_vamana_node(db_, index_, dimension_, sequence);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return nullptr;
  if (kept_ != nullptr) {
    if (const ReadVamanaNode* kept = kept_->keep(db_, sequence, **read)) return kept;
  }
  // Must precede the move below, which empties the node it is built from.
  ReadVamanaNode::Owned walked = walked_vamana_node(**read);
  // What the kept nodes cannot hold, the operation keeps for its edits.
  if (upkeep_ != nullptr) upkeep_->nodes.emplace(sequence, std::move(**read));
  // A sequence read again finds its first node still in own_, and emplace leaves that one in
  // place, so earlier pointers hold.
  return own_.emplace(sequence, std::move(walked)).first->second.get();
}

}  // namespace dravino::engine::index::vector

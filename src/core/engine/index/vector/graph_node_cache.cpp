#include "core/engine/index/vector/graph_node_cache.h"

#include <deque>

#include "core/engine/database/database.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/sequence_table.h"

namespace dravino::engine::index::vector {

namespace {

// A kept node's bytes beside its record and links: its three vector
// headers and its share of the half-full sequence table.
constexpr size_t kKeptNodeOverhead = 104;

// The record and the links' sequences, pruned first.
ReadVamanaNode walked_form(std::vector<uint8_t> record, const VamanaNode& read) {
  ReadVamanaNode node{std::move(record), {}, {}};
  node.links.reserve(link_count(read));
  for (const auto* list : {&read.pruned, &read.added}) {
    for (const VamanaNeighbour& n : *list) node.links.push_back(n.sequence);
  }
  return node;
}

}  // namespace

struct VamanaNodeReader::Kept final : database::FloorReadCache {
  uint64_t generation = 0;
  uint64_t index = 0;
  size_t bytes = 0;
  std::deque<ReadVamanaNode> nodes;  // where nodes stay put
  SequenceTable<ReadVamanaNode*> by_sequence;

  ReadVamanaNode* find(uint64_t sequence) {
    ReadVamanaNode* const* found = by_sequence.find(sequence);
    return found ? *found : nullptr;
  }
  void clear() {
    nodes.clear();
    by_sequence.clear();
    bytes = 0;
  }
};

VamanaNodeReader::VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, bool kept)
    : db_(db), index_(index), dimension_(dimension) {
  if (!kept) return;
  auto& slot = db.vector_read_cache();
  kept_ = dynamic_cast<Kept*>(slot.get());
  if (kept_ == nullptr) {
    slot = std::make_unique<Kept>();
    kept_ = static_cast<Kept*>(slot.get());
  } else if (kept_->generation == db.store_generation() && kept_->index == index) {
    return;
  } else {
    kept_->clear();
  }
  kept_->generation = db.store_generation();
  kept_->index = index;
}

VamanaNodeReader::VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, VamanaNodeCache& upkeep)
    : db_(db), index_(index), dimension_(dimension), upkeep_(&upkeep) {}

Result<const ReadVamanaNode*> VamanaNodeReader::node(uint64_t sequence) {
  if (db_.poisoned()) return std::unexpected(Error::failed());
  if (kept_ != nullptr) {
    if (const ReadVamanaNode* found = kept_->find(sequence)) return found;
  }
  if (upkeep_ != nullptr) {
    auto exists = load_vamana_node(*upkeep_, db_, index_, dimension_, sequence);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return nullptr;
    const VamanaNode& cached = *find_cached_vamana_node(*upkeep_, sequence);
    return &own_.emplace(sequence, walked_form(cached.record, cached)).first->second;
  }
  auto read = read_vamana_node(db_, index_, dimension_, sequence);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return nullptr;
  ReadVamanaNode node = walked_form(std::move((*read)->record), **read);
  const size_t bytes = node.record.size() + 8 * node.links.size() + kKeptNodeOverhead;
  if (kept_ != nullptr && kept_->bytes + bytes <= kVamanaNodeCacheBytes) {
    kept_->bytes += bytes;
    ReadVamanaNode* kept = &kept_->nodes.emplace_back(std::move(node));
    kept_->by_sequence.insert(sequence, kept);
    return kept;
  }
  return &own_.emplace(sequence, std::move(node)).first->second;
}

const std::vector<uint8_t>* VamanaNodeReader::checked_sidecar(uint64_t sequence) const {
  if (kept_ == nullptr) return nullptr;
  const ReadVamanaNode* found = kept_->find(sequence);
  return found == nullptr || found->sidecar.empty() ? nullptr : &found->sidecar;
}

void VamanaNodeReader::keep_checked_sidecar(uint64_t sequence, std::span<const uint8_t> sidecar) {
  if (kept_ == nullptr || kept_->bytes + sidecar.size() > kVamanaNodeCacheBytes) return;
  ReadVamanaNode* found = kept_->find(sequence);
  if (found == nullptr || !found->sidecar.empty()) return;
  found->sidecar.assign(sidecar.begin(), sidecar.end());
  kept_->bytes += sidecar.size();
}

}  // namespace dravino::engine::index::vector

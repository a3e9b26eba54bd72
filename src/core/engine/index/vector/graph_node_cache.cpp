#include "core/engine/index/vector/graph_node_cache.h"

#include "core/engine/database/database.h"
#include "core/engine/index/vector/graph_store.h"

namespace dravino::engine::index::vector {

namespace {

// A kept node's bytes beside its record and links: the map's node and
// bucket, and two vector headers.
constexpr size_t kKeptNodeOverhead = 96;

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
  std::unordered_map<uint64_t, ReadVamanaNode> nodes;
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
    kept_->nodes.clear();
    kept_->bytes = 0;
  }
  kept_->generation = db.store_generation();
  kept_->index = index;
}

VamanaNodeReader::VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, VamanaNodeCache& upkeep)
    : db_(db), index_(index), dimension_(dimension), upkeep_(&upkeep) {}

Result<const ReadVamanaNode*> VamanaNodeReader::node(uint64_t sequence) {
  if (db_.poisoned()) return std::unexpected(Error::failed());
  if (kept_ != nullptr) {
    if (auto found = kept_->nodes.find(sequence); found != kept_->nodes.end()) return &found->second;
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
    return &kept_->nodes.emplace(sequence, std::move(node)).first->second;
  }
  return &own_.emplace(sequence, std::move(node)).first->second;
}

const std::vector<uint8_t>* VamanaNodeReader::checked_sidecar(uint64_t sequence) const {
  if (kept_ == nullptr) return nullptr;
  auto found = kept_->nodes.find(sequence);
  return found == kept_->nodes.end() || found->second.sidecar.empty() ? nullptr : &found->second.sidecar;
}

void VamanaNodeReader::keep_checked_sidecar(uint64_t sequence, std::span<const uint8_t> sidecar) {
  if (kept_ == nullptr || kept_->bytes + sidecar.size() > kVamanaNodeCacheBytes) return;
  auto found = kept_->nodes.find(sequence);
  if (found == kept_->nodes.end() || !found->second.sidecar.empty()) return;
  found->second.sidecar.assign(sidecar.begin(), sidecar.end());
  kept_->bytes += sidecar.size();
}

}  // namespace dravino::engine::index::vector

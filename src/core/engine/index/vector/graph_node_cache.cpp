#include "core/engine/index/vector/graph_node_cache.h"

#include <algorithm>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/kernel/page.h"

namespace dravino::engine::index::vector {

namespace {

// A kept node's bytes beside its record, links and sidecar: its vector
// headers, its allocation and its share of the half-full table.
constexpr size_t kKeptNodeOverhead = 152;

size_t footprint(const ReadVamanaNode& node) {
  return node.record.size() + 12 * node.links.size() + node.sidecar.size() + kKeptNodeOverhead;
}

}  // namespace

ReadVamanaNode walked_vamana_node(const VamanaNode& node) {
  const QuantizedEntry head = view_quantized_record(node.record);
  ReadVamanaNode walked{node.record, int8_squared_norm(head.lanes, head.scale), {}, {}, node.pruned.size(), {}, 0};
  walked.links.reserve(link_count(node));
  walked.distances.reserve(link_count(node));
  for (const auto* list : {&node.pruned, &node.added}) {
    for (const VamanaNeighbour& n : *list) {
      walked.links.push_back(n.sequence);
      walked.distances.push_back(n.distance);
    }
  }
  return walked;
}

VamanaNode edited_vamana_node(const ReadVamanaNode& node) {
  VamanaNode edited{node.record, {}, {}};
  edited.pruned.reserve(node.pruned);
  edited.added.reserve(node.links.size() - node.pruned);
  for (size_t i = 0; i < node.links.size(); ++i) {
    (i < node.pruned ? edited.pruned : edited.added).push_back({node.links[i], node.distances[i]});
  }
  return edited;
}

KeptVamanaNodes& KeptVamanaNodes::of(database::Database& db, uint64_t index) {
  auto& slot = db.vector_read_cache();
  auto* kept = dynamic_cast<KeptVamanaNodes*>(slot.get());
  if (kept == nullptr) {
    slot = std::make_unique<KeptVamanaNodes>();
    kept = static_cast<KeptVamanaNodes*>(slot.get());
    kept->limit_ = std::max(kVamanaNodeCacheBytes, size_t{db.store().pool().frame_count()} * kernel::PAGE_SIZE);
  } else if (kept->generation_ == db.graph_generation() && kept->index_ == index) {
    return *kept;
  } else {
    kept->clear();
  }
  kept->generation_ = db.graph_generation();
  kept->index_ = index;
  return *kept;
}

const ReadVamanaNode* KeptVamanaNodes::find(uint64_t sequence) const {
  const auto* found = nodes_.find(sequence);
  return found ? found->get() : nullptr;
}

const ReadVamanaNode* KeptVamanaNodes::keep(const database::Database& db, uint64_t sequence, const VamanaNode& node) {
  if (generation_ != db.graph_generation()) return nullptr;
  ReadVamanaNode walked = walked_vamana_node(node);
  const size_t bytes = footprint(walked);
  if (bytes_ + bytes > limit_ || find(sequence) != nullptr) return nullptr;
  bytes_ += bytes;
  auto owned = std::make_unique<ReadVamanaNode>(std::move(walked));
  const ReadVamanaNode* kept = owned.get();
  nodes_.insert(sequence, std::move(owned));
  return kept;
}

const std::vector<uint8_t>* KeptVamanaNodes::checked_sidecar(const database::Database& db, uint64_t sequence) const {
  const ReadVamanaNode* found = find(sequence);
  if (found == nullptr || found->sidecar.empty() || found->sidecar_generation != db.store_generation()) return nullptr;
  return &found->sidecar;
}

void KeptVamanaNodes::keep_checked_sidecar(const database::Database& db, uint64_t sequence,
                                           std::span<const uint8_t> sidecar) {
  auto* found = nodes_.find(sequence);
  if (found == nullptr) return;
  ReadVamanaNode& node = **found;
  bytes_ -= node.sidecar.size();
  node.sidecar.clear();
  if (bytes_ + sidecar.size() > limit_) return;
  node.sidecar.assign(sidecar.begin(), sidecar.end());
  node.sidecar_generation = db.store_generation();
  bytes_ += sidecar.size();
}

void KeptVamanaNodes::keep_header(const database::Database& db, const VamanaHeader& header) {
  if (generation_ == db.graph_generation()) header_ = header;
}

void KeptVamanaNodes::take_written(const database::Database& db, uint64_t before, const VamanaNodeCache& cache,
                                   std::optional<uint64_t> removed) {
  if (generation_ != before) {
    clear();
  } else {
    for (uint64_t sequence : cache.dirty) {
      auto written = cache.nodes.find(sequence);
      if (written != cache.nodes.end()) refresh(sequence, written->second);
    }
    if (removed) forget(*removed);
  }
  // The operation may have written the header.
  header_.reset();
  generation_ = db.graph_generation();
}

void KeptVamanaNodes::limit(size_t bytes) {
  clear();
  limit_ = bytes;
}

void KeptVamanaNodes::clear() {
  nodes_.clear();
  header_.reset();
  bytes_ = 0;
}

void KeptVamanaNodes::refresh(uint64_t sequence, const VamanaNode& written) {
  auto* found = nodes_.find(sequence);
  if (found == nullptr || (*found)->record != written.record) return put(sequence, walked_vamana_node(written));
  // Most written nodes only changed their links: the kept one takes them
  // over, and keeps its record and its norm.
  ReadVamanaNode& node = **found;
  bytes_ -= footprint(node);
  node.links.clear();
  node.distances.clear();
  for (const auto* list : {&written.pruned, &written.added}) {
    for (const VamanaNeighbour& n : *list) {
      node.links.push_back(n.sequence);
      node.distances.push_back(n.distance);
    }
  }
  node.pruned = written.pruned.size();
  node.sidecar.clear();
  node.sidecar_generation = 0;
  const size_t bytes = footprint(node);
  if (bytes_ + bytes > limit_) {
    nodes_.erase(sequence);
    return;
  }
  bytes_ += bytes;
}

void KeptVamanaNodes::put(uint64_t sequence, ReadVamanaNode node) {
  forget(sequence);
  const size_t bytes = footprint(node);
  if (bytes_ + bytes > limit_) return;
  bytes_ += bytes;
  nodes_.insert(sequence, std::make_unique<ReadVamanaNode>(std::move(node)));
}

void KeptVamanaNodes::forget(uint64_t sequence) {
  auto* found = nodes_.find(sequence);
  if (found == nullptr) return;
  bytes_ -= footprint(**found);
  nodes_.erase(sequence);
}

void limit_kept_vamana_nodes(database::Database& db, size_t bytes) {
  KeptVamanaNodes::of(db, 0).limit(bytes);
}

Result<VamanaHeader> kept_vamana_header(database::Database& db, uint64_t index) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  KeptVamanaNodes& kept = KeptVamanaNodes::of(db, index);
  if (const VamanaHeader* header = kept.header()) return *header;
  auto header = read_vamana_header(db, index);
  if (header) kept.keep_header(db, *header);
  return header;
}

VamanaNodeReader::VamanaNodeReader(database::Database& db, uint64_t index, size_t dimension, bool kept)
    : db_(db), index_(index), dimension_(dimension), kept_(kept ? &KeptVamanaNodes::of(db, index) : nullptr) {}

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
  ReadVamanaNode walked = walked_vamana_node(**read);
  // What the kept nodes cannot hold, the operation keeps for its edits.
  if (upkeep_ != nullptr) upkeep_->nodes.emplace(sequence, std::move(**read));
  return &own_.emplace(sequence, std::move(walked)).first->second;
}

}  // namespace dravino::engine::index::vector

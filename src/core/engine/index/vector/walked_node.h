// One Vamana node as a search walks it, held in a single allocation: its
// head's squared norm and counts, its record, its links' sequences, then
// their distances. Examining a node reads the lines from its start through
// its record; expanding it reads on through its links; only an upkeep
// operation's edits read the distances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/node_arena.h"
#include "core/engine/index/vector/quantized_entry.h"

namespace dravino::engine::index::vector {

class ReadVamanaNode {
 public:
  // A node goes back to the arena it came from, if any.
  struct Free {
    NodeArena* arena = nullptr;
    void operator()(ReadVamanaNode* node) const;
  };
  using Owned = std::unique_ptr<ReadVamanaNode, Free>;

  // The node record whole.
  std::span<const uint8_t> record() const { return {start() + sizeof(ReadVamanaNode), record_size_}; }
  // The neighbours' sequences, and each link's stored distance in the same
  // order.
  std::span<const uint64_t> links() const {
    return {reinterpret_cast<const uint64_t*>(start() + links_at_), link_count_};
  }
  std::span<const float> distances() const {
    return {reinterpret_cast<const float*>(start() + links_at_ + sizeof(uint64_t) * link_count_), link_count_};
  }
  // How many links lead `links` from the pruned list.
  size_t pruned() const { return pruned_; }
  // int8_squared_norm of the record's head, for Cosine scores.
  double head_squared_norm() const { return head_squared_norm_; }
  // The bytes from a node's start through its record, for a node of
  // `dimension` lanes: what examining it reads, known before it is read.
  static constexpr size_t examined_bytes(size_t dimension) {
    return sizeof(ReadVamanaNode) + kQuantizedHeaderSize + dimension;
  }
  // Takes the links of `node` in place when it holds this node's record and
  // as many links; false, changing nothing, otherwise.
  bool relink(const VamanaNode& node);
  // The bytes of the allocation.
  size_t size() const { return links_at_ + (sizeof(uint64_t) + sizeof(float)) * link_count_; }

 private:
  ReadVamanaNode(double head_squared_norm, uint32_t record_size, uint32_t link_count, uint32_t pruned,
                 uint32_t links_at)
      : head_squared_norm_(head_squared_norm),
        record_size_(record_size),
        link_count_(link_count),
        pruned_(pruned),
        links_at_(links_at) {}
  friend Owned walked_vamana_node(const VamanaNode& node, NodeArena* arena);
  const uint8_t* start() const { return reinterpret_cast<const uint8_t*>(this); }

  double head_squared_norm_;
  uint32_t record_size_;
  uint32_t link_count_;
  uint32_t pruned_;
  uint32_t links_at_;  // from the start of the allocation
};

// The walked form of a node read from the store or edited, its links as
// one flat list, pruned first, as stored; and back.
// Its memory comes from `arena` when one is given.
ReadVamanaNode::Owned walked_vamana_node(const VamanaNode& node, NodeArena* arena = nullptr);
VamanaNode edited_vamana_node(const ReadVamanaNode& node);

}  // namespace dravino::engine::index::vector

// One Vamana node as a search walks it, held in a single allocation: its
// head's squared norm and sizes, its record, its link count with its links'
// sequences, then their distances. Examining a node reads the lines from its
// start through its record; expanding it reads its count and links, which
// lie at an offset the record's size gives, so that a walk, whose nodes'
// records all have one size, reaches them without reading the node's start;
// only an upkeep operation's edits read the distances.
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
  std::span<const uint64_t> links() const { return links(links_offset(record_size_)); }
  std::span<const float> distances() const {
    const auto links = this->links();
    return {reinterpret_cast<const float*>(links.data() + links.size()), links.size()};
  }
  // Where the links of a node whose record takes `record_size` bytes start,
  // from the node's start; its link count takes the 8 bytes before.
  static constexpr size_t links_offset(size_t record_size) {
    return (sizeof(ReadVamanaNode) + record_size + alignof(uint64_t) - 1) / alignof(uint64_t) * alignof(uint64_t) +
           sizeof(uint64_t);
  }
  // links(), given links_offset of this node's record size, read without
  // the node's own fields.
  std::span<const uint64_t> links(size_t offset) const {
    const auto* at = reinterpret_cast<const uint64_t*>(start() + offset);
    return {at, static_cast<size_t>(at[-1])};
  }
  // How many links lead `links` from the pruned list.
  size_t pruned() const { return pruned_; }
  // The square root of int8_squared_norm of the record's head, for Cosine
  // scores: taken once, where a score would take it each time.
  double head_norm() const { return head_norm_; }
  // The bytes from a node's start through its record, for a node of
  // `dimension` lanes: what examining it reads, known before it is read.
  static constexpr size_t examined_bytes(size_t dimension) {
    return sizeof(ReadVamanaNode) + kQuantizedHeaderSize + dimension;
  }
  // Takes the links of `node` in place when it holds this node's record and
  // as many links, or, for a node whose memory came from an arena, links
  // that leave it in the same block; false, changing nothing, otherwise.
  bool relink(const VamanaNode& node, bool from_arena);
  // The bytes of the allocation, and of one with `links` links beside a
  // record of `record_size` bytes.
  size_t size() const { return size(record_size_, links().size()); }
  static constexpr size_t size(size_t record_size, size_t links) {
    return links_offset(record_size) + (sizeof(uint64_t) + sizeof(float)) * links;
  }

 private:
  ReadVamanaNode(double head_norm, uint32_t record_size, uint32_t pruned)
      : head_norm_(head_norm), record_size_(record_size), pruned_(pruned) {}
  friend Owned walked_vamana_node(const VamanaNode& node, NodeArena* arena, const ReadVamanaNode* same_head);
  const uint8_t* start() const { return reinterpret_cast<const uint8_t*>(this); }

  double head_norm_;
  uint32_t record_size_;
  uint32_t pruned_;
};

// The walked form of a node read from the store or edited, its links as
// one flat list, pruned first, as stored; and back.
// Its memory comes from `arena` when one is given; `same_head`, a node
// that holds the same record, if any, gives its head's norm.
ReadVamanaNode::Owned walked_vamana_node(const VamanaNode& node, NodeArena* arena = nullptr,
                                         const ReadVamanaNode* same_head = nullptr);
VamanaNode edited_vamana_node(const ReadVamanaNode& node);

}  // namespace dravino::engine::index::vector

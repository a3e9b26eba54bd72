// The kept Vamana nodes by sequence. A collection's rows mostly take low,
// dense sequences, so a node whose sequence lies below a span that grows
// with the nodes kept sits in a direct array (one load, no probing); the
// others sit in a SequenceTable. A walk looks a direct node up in an array
// of bare addresses beside the owning one, half its size, so that more of
// it stays in the cache between the walk's node misses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/index/vector/dense_heads.h"
#include "core/engine/index/vector/sequence_table.h"
#include "core/engine/index/vector/walked_node.h"

namespace dravino::engine::index::vector {

class KeptNodeSlots {
 public:
  // The node of `sequence`, or null.
  const ReadVamanaNode* find(uint64_t sequence) const {
    if (sequence < found_.size()) return found_[sequence];
    const auto* found = hashed_.find(sequence);
    return found ? found->get() : nullptr;
  }
  // The same, for an edit in place.
  ReadVamanaNode* find(uint64_t sequence) {
    return const_cast<ReadVamanaNode*>(static_cast<const KeptNodeSlots&>(*this).find(sequence));
  }
  // Starts the memory's fetch of where find(sequence) looks first.
  void prefetch(uint64_t sequence) const {
    if (sequence < found_.size()) {
      __builtin_prefetch(&found_[sequence]);
    } else {
      hashed_.prefetch(sequence);
    }
  }
  // Adds the node of a sequence that has none.
  void insert(uint64_t sequence, ReadVamanaNode::Owned node);
  // Removes the node of `sequence`, if any.
  void erase(uint64_t sequence);
  void clear();

  // The sequences below this one are held in the direct array.
  uint64_t direct_span() const { return direct_.size(); }
  // The heads of the direct nodes.
  const DenseHeads& heads() const { return heads_; }

 private:
  // Widens the direct array to hold `sequence` when that keeps it at most a
  // few slots per node kept.
  void widen(uint64_t sequence);

  std::vector<ReadVamanaNode::Owned> direct_;
  std::vector<ReadVamanaNode*> found_;  // direct_[s].get() at s
  DenseHeads heads_;
  SequenceTable<ReadVamanaNode::Owned> hashed_;
  size_t count_ = 0;
};

}  // namespace dravino::engine::index::vector

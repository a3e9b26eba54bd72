#include "core/engine/index/vector/kept_node_slots.h"

#include <algorithm>
#include <bit>

namespace dravino::engine::index::vector {

namespace {

// The direct array may cover this many sequences beyond four per node kept:
// a small graph's sequences are all direct from its first nodes on.
constexpr uint64_t kDirectFloor = 4096;

}  // namespace

void KeptNodeSlots::insert(uint64_t sequence, ReadVamanaNode::Owned node) {
  if (sequence >= direct_.size()) widen(sequence);
  if (sequence < direct_.size()) {
    found_[sequence] = node.get();
    heads_.put(sequence, *node);
    direct_[sequence] = std::move(node);
  } else {
    hashed_.insert(sequence, std::move(node));
  }
  ++count_;
}

void KeptNodeSlots::erase(uint64_t sequence) {
  if (sequence < direct_.size()) {
    if (direct_[sequence] == nullptr) return;
    direct_[sequence].reset();
    found_[sequence] = nullptr;
    heads_.remove(sequence);
  } else if (!hashed_.erase(sequence)) {
    return;
  }
  --count_;
}

void KeptNodeSlots::clear() {
  direct_ = std::vector<ReadVamanaNode::Owned>();
  found_ = std::vector<ReadVamanaNode*>();
  heads_.clear();
  hashed_.clear();
  count_ = 0;
}

void KeptNodeSlots::widen(uint64_t sequence) {
  const uint64_t reach = 4 * (count_ + 1) + kDirectFloor;
  if (sequence >= reach) return;
  const uint64_t from = direct_.size();
  const uint64_t wider = std::min(std::bit_ceil(sequence + 1), std::bit_ceil(reach));
  direct_.resize(wider);
  found_.resize(wider);
  heads_.widen(wider);
  // The nodes kept so far under the sequences now direct move over.
  for (uint64_t s = from; s < wider; ++s) {
    if (auto* found = hashed_.find(s)) {
      found_[s] = found->get();
      heads_.put(s, **found);
      direct_[s] = std::move(*found);
      hashed_.erase(s);
    }
  }
}

}  // namespace dravino::engine::index::vector

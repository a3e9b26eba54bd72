// The set of row sequences one graph search has visited: open addressing
// with linear probing in a power-of-two table kept at most half full, so
// that marking a node visited allocates nothing once the table has grown
// (a search visits every neighbour of every node it expands).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace dravino::engine::index::vector {

class SequenceSet {
 public:
  // Room for `expected` sequences before the table grows.
  explicit SequenceSet(size_t expected) : slots_(std::bit_ceil(2 * expected + 2), kFree) {}

  // Whether `sequence` was absent; it is present afterwards.
  bool insert(uint64_t sequence) {
    if (sequence == kFree) return !std::exchange(has_free_key_, true);
    if (2 * (size_ + 1) > slots_.size()) grow();
    if (!place(slots_, sequence)) return false;
    ++size_;
    return true;
  }

 private:
  // 0 marks a free slot; the sequence 0 is kept apart.
  static constexpr uint64_t kFree = 0;

  static bool place(std::vector<uint64_t>& slots, uint64_t sequence) {
    const size_t mask = slots.size() - 1;
    // Fibonacci hashing spreads neighbouring sequences over the table.
    size_t i = static_cast<size_t>((sequence * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots[i] != kFree) {
      if (slots[i] == sequence) return false;
      i = (i + 1) & mask;
    }
    slots[i] = sequence;
    return true;
  }

  void grow() {
    std::vector<uint64_t> wider(2 * slots_.size(), kFree);
    for (uint64_t s : slots_) {
      if (s != kFree) place(wider, s);
    }
    slots_ = std::move(wider);
  }

  std::vector<uint64_t> slots_;
  size_t size_ = 0;
  bool has_free_key_ = false;
};

}  // namespace dravino::engine::index::vector

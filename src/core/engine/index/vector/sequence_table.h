// A table from row sequences to values for the graph searches (the nodes a
// search has visited, the decoded nodes kept between searches): open
// addressing with linear probing in a power-of-two table kept at most half
// full. A lookup costs one multiplication and, mostly, one cache line; an
// insert allocates nothing once the table has grown. An empty value type
// takes no room, so a set's slot is its sequence alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace dravino::engine::index::vector {

template <typename V>
class SequenceTable {
 public:
  // Room for `expected` sequences before the table grows.
  explicit SequenceTable(size_t expected = 0) : slots_(std::bit_ceil(2 * expected + 2)) {}

  // The value of `sequence`, or null.
  V* find(uint64_t sequence) { return const_cast<V*>(std::as_const(*this).find(sequence)); }
  const V* find(uint64_t sequence) const {
    if (sequence == kFree) return zero_ ? &*zero_ : nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(sequence, mask);; i = (i + 1) & mask) {
      if (slots_[i].first == sequence) return &slots_[i].second;
      if (slots_[i].first == kFree) return nullptr;
    }
  }

  // Asks the memory for the slot a lookup of `sequence` starts at, so that
  // lookups of many sequences wait on their misses together.
  void prefetch(uint64_t sequence) const { __builtin_prefetch(&slots_[home(sequence, slots_.size() - 1)]); }

  // Adds `sequence` with `value` unless it is present; whether it was
  // added. A value's address holds only until the next insert.
  bool insert(uint64_t sequence, V value) {
    if (sequence == kFree) {
      if (zero_) return false;
      zero_.emplace(std::move(value));
      return true;
    }
    if (2 * (size_ + 1) > slots_.size()) grow();
    if (!place(slots_, sequence, value)) return false;
    ++size_;
    return true;
  }

  // Removes `sequence`; whether it was present. Later entries of its probe
  // run move back into the gap, so every lookup still ends at a free slot.
  bool erase(uint64_t sequence) {
    if (sequence == kFree) return std::exchange(zero_, std::nullopt).has_value();
    const size_t mask = slots_.size() - 1;
    size_t gap = home(sequence, mask);
    while (slots_[gap].first != sequence) {
      if (slots_[gap].first == kFree) return false;
      gap = (gap + 1) & mask;
    }
    for (size_t i = (gap + 1) & mask; slots_[i].first != kFree; i = (i + 1) & mask) {
      // An entry stays when its home lies cyclically in (gap, i].
      const size_t h = home(slots_[i].first, mask);
      const bool stays = gap < i ? (gap < h && h <= i) : (gap < h || h <= i);
      if (stays) continue;
      slots_[gap] = std::move(slots_[i]);
      gap = i;
    }
    slots_[gap] = Slot{};
    --size_;
    return true;
  }

  // Empty again, with the table's room given back.
  void clear() {
    slots_ = std::vector<Slot>(2);
    zero_.reset();
    size_ = 0;
  }

 private:
  // A slot holding the sequence 0 is free; the sequence 0 is kept apart.
  static constexpr uint64_t kFree = 0;
  struct Slot {
    uint64_t first = kFree;
    [[no_unique_address]] V second{};
  };

  // Fibonacci hashing spreads neighbouring sequences over the table.
  static size_t home(uint64_t sequence, size_t mask) {
    return static_cast<size_t>((sequence * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }

  static bool place(std::vector<Slot>& slots, uint64_t sequence, V& value) {
    const size_t mask = slots.size() - 1;
    size_t i = home(sequence, mask);
    while (slots[i].first != kFree) {
      if (slots[i].first == sequence) return false;
      i = (i + 1) & mask;
    }
    slots[i] = {sequence, std::move(value)};
    return true;
  }

  void grow() {
    std::vector<Slot> wider(2 * slots_.size());
    for (Slot& s : slots_) {
      if (s.first != kFree) place(wider, s.first, s.second);
    }
    slots_ = std::move(wider);
  }

  std::vector<Slot> slots_;
  std::optional<V> zero_;
  size_t size_ = 0;
};

}  // namespace dravino::engine::index::vector

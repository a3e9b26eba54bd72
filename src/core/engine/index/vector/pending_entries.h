// The entries a scan holds back to score several at a time: views into the
// leaf its walk stands on, until the walk leaves it, when those not scored
// yet are copied into storage of their own. A scan that scores whole
// batches at the end of each leaf copies only the few left over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dravino::engine::index::vector {

struct PendingEntry {
  std::span<const uint8_t> bytes;
  uint64_t sequence = 0;
};

class PendingEntries {
 public:
  void add(std::span<const uint8_t> bytes, uint64_t sequence) { entries_.push_back({bytes, sequence}); }
  std::span<const PendingEntry> entries() const { return entries_; }

  // Drops the first `scored` entries and copies the rest, whose views may
  // end with the leaf.
  void keep_after(size_t scored) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(scored));
    spare_.clear();
    for (const PendingEntry& e : entries_) spare_.insert(spare_.end(), e.bytes.begin(), e.bytes.end());
    size_t at = 0;
    for (PendingEntry& e : entries_) {
      e.bytes = std::span(spare_).subspan(at, e.bytes.size());
      at += e.bytes.size();
    }
    held_.swap(spare_);
  }

 private:
  std::vector<PendingEntry> entries_;
  // The bytes of the entries copied, and the buffer the next copy fills.
  std::vector<uint8_t> held_, spare_;
};

}  // namespace dravino::engine::index::vector

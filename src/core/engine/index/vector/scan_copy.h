// A scan's entries copied out of the store into one contiguous block: each
// entry's sequence and its fixed-size record, in the order they were
// walked, so that a later scan sweeps memory in one sequential pass instead
// of walking leaves through the page cache. A copy is built entry by entry
// and gives up (it is no longer whole) on a record of another size or past
// its byte limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dravino::engine::index::vector {

class ScanCopy {
 public:
  // Records of `record_bytes` each, all of it at most `limit` bytes
  // together with `companion_bytes` per entry its user keeps beside it.
  ScanCopy(size_t record_bytes, size_t limit, size_t companion_bytes = 0);

  // Adds one entry; a record of another size or one past the limit leaves
  // the copy not whole, and nothing more is added.
  void append(uint64_t sequence, std::span<const uint8_t> record);
  bool whole() const { return whole_; }
  // Moves what was added into its final block (64-byte aligned, huge pages
  // asked for); append may not be called after.
  void finish();

  size_t size() const { return sequences_.size(); }
  size_t record_bytes() const { return record_bytes_; }
  uint64_t sequence(size_t i) const { return sequences_[i]; }
  std::span<const uint8_t> record(size_t i) const { return {block_.get() + i * stride_, record_bytes_}; }
  // The bytes the copy takes.
  size_t footprint() const { return sequences_.capacity() * sizeof(uint64_t) + capacity_; }

 private:
  struct Release {
    size_t alignment;
    void operator()(uint8_t* block) const;
  };

  size_t record_bytes_;
  size_t stride_;
  size_t limit_;
  size_t entry_bytes_;
  bool whole_ = true;
  std::vector<uint64_t> sequences_;
  std::vector<uint8_t> building_;
  std::unique_ptr<uint8_t[], Release> block_{nullptr, Release{64}};
  size_t capacity_ = 0;
};

}  // namespace dravino::engine::index::vector

/*
 * Gathers fixed-size records in a growing buffer, then moves them into one aligned block. The
 * sequence at position i belongs to the record at i times the stride, so both are added together.
 * Records can be read only after finish, which allocates the block.
 */
#include "core/engine/index/vector/scan_copy.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace dravino::engine::index::vector {

namespace {

constexpr size_t kCopyAlignment = 64;
constexpr size_t kCopyHugePage = size_t{2} << 20;

size_t rounded_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

// A 100-byte record gets a stride of 112 and, without companion bytes, counts 120 against the
// limit, so a limit of 1200 admits ten.
ScanCopy::ScanCopy(size_t record_bytes, size_t limit, size_t companion_bytes)
    : record_bytes_(record_bytes),
      stride_(rounded_up(record_bytes, 16)),
      limit_(limit),
      entry_bytes_(stride_ + sizeof(uint64_t) + companion_bytes) {}

void ScanCopy::append(uint64_t sequence, std::span<const uint8_t> record) {
  if (!whole_) return;
  if (record.size() != record_bytes_ || (sequences_.size() + 1) * entry_bytes_ > limit_) {
    whole_ = false;
    building_ = {};
    sequences_ = {};
    return;
  }
  sequences_.push_back(sequence);
  const size_t at = building_.size();
  building_.resize(at + stride_);
  std::memcpy(building_.data() + at, record.data(), record.size());
}

void ScanCopy::finish() {
  const size_t bytes = building_.size();
  // A large block is given in whole huge pages, so that a sweep over it
  // seldom misses the TLB.
  const size_t alignment = bytes >= kCopyHugePage ? kCopyHugePage : kCopyAlignment;
  // An empty copy still gets a 64-byte block, since at least one byte is rounded up.
  capacity_ = rounded_up(std::max<size_t>(bytes, 1), alignment);
  block_ = {static_cast<uint8_t*>(::operator new(capacity_, std::align_val_t{alignment})), Release{alignment}};
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the block serves all the same.
  if (alignment == kCopyHugePage) madvise(block_.get(), capacity_, MADV_HUGEPAGE);
#endif
  if (bytes != 0) std::memcpy(block_.get(), building_.data(), bytes);
  building_ = {};
  sequences_.shrink_to_fit();
}

// Memory from the aligned new must be freed with the same alignment, so the deleter carries it.
void ScanCopy::Release::operator()(uint8_t* block) const { ::operator delete(block, std::align_val_t{alignment}); }

}  // namespace dravino::engine::index::vector

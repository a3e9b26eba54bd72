#include "core/engine/index/vector/dense_heads.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace dravino::engine::index::vector {

namespace {

constexpr size_t kLine = 64;
// The lanes are asked of the kernel in huge pages, so that a walk over a
// large graph's heads seldom misses the TLB.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void DenseHeads::Release::operator()(int8_t* lanes) const { ::operator delete(lanes, std::align_val_t{alignment}); }

DenseHeads::Lanes DenseHeads::allocate(size_t bytes) {
  // A small graph's heads take whole lines only, not a huge page.
  const size_t alignment = bytes >= kHugePage ? kHugePage : kLine;
  const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  auto* lanes = static_cast<int8_t*>(::operator new(rounded, std::align_val_t{alignment}));
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the lanes serve all the same.
  if (alignment == kHugePage) madvise(lanes, rounded, MADV_HUGEPAGE);
#endif
  return Lanes(lanes, Release{alignment});
}

void DenseHeads::widen(uint64_t span) {
  if (span <= span_) return;
  terms_.resize(span);
  present_.resize((span + 63) / 64);
  if (lanes_) {
    Lanes wider = allocate(span * stride_);
    std::memcpy(wider.get(), lanes_.get(), span_ * stride_);
    lanes_ = std::move(wider);
  }
  span_ = span;
}

void DenseHeads::put(uint64_t sequence, const ReadVamanaNode& node) {
  const QuantizedEntry head = view_quantized_record(node.record());
  if (!lanes_) {
    dimension_ = head.lanes.size();
    stride_ = std::max<size_t>(1, (dimension_ + kLine - 1) / kLine) * kLine;
    lanes_ = allocate(span_ * stride_);
  }
  if (head.lanes.size() != dimension_) return remove(sequence);
  std::ranges::copy(head.lanes, lanes_.get() + sequence * stride_);
  terms_[sequence] = {head.scale, node.head_norm(), &node};
  present_[sequence / 64] |= uint64_t{1} << (sequence % 64);
}

void DenseHeads::remove(uint64_t sequence) { present_[sequence / 64] &= ~(uint64_t{1} << (sequence % 64)); }

void DenseHeads::clear() {
  dimension_ = stride_ = 0;
  span_ = 0;
  lanes_.reset();
  terms_ = std::vector<Terms>();
  present_ = std::vector<uint64_t>();
}

void DenseHeads::prefetch(uint64_t sequence) const {
  const int8_t* lanes = lanes_.get() + sequence * stride_;
  for (size_t at = 0; at < stride_; at += kLine) __builtin_prefetch(lanes + at);
  __builtin_prefetch(&terms_[sequence]);
}

}  // namespace dravino::engine::index::vector

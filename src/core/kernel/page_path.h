// A short list kept inline: the pages of a descent from the root. Trees are
// rarely more than a few levels deep, so the first 16 entries cost no
// allocation; deeper paths spill to the heap.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace dravino::kernel {

template <typename T>
class PagePath {
 public:
  static constexpr size_t kInline = 16;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    size_ = 0;
    spill_.clear();
  }
  void push_back(const T& v) {
    if (size_ < kInline) {
      inline_[size_] = v;
    } else {
      spill_.push_back(v);
    }
    ++size_;
  }
  void pop_back() {
    --size_;
    if (size_ >= kInline) spill_.pop_back();
  }
  T& operator[](size_t i) { return i < kInline ? inline_[i] : spill_[i - kInline]; }
  const T& operator[](size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

 private:
  std::array<T, kInline> inline_{};
  std::vector<T> spill_;
  size_t size_ = 0;
};

}  // namespace dravino::kernel

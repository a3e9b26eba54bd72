// AlignedRegion: a zero-filled block whose start is 4096-aligned and whose
// length is a positive multiple of 4096, carved into 4096-byte frames. The
// memory is mapped anonymously, so pages are backed only once touched: a
// large cache budget costs address space, not memory, until it is used (in
// large pages, see advise_large_pages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dravino::kernel {

// Asks the system to back the whole pages of [data, data + bytes) with large
// pages where it can, so that memory first touched from end to end takes one
// fault per 2 MiB rather than one per 4 KiB. Advice only: a refusal changes
// nothing but the speed.
void advise_large_pages(void* data, size_t bytes);

class AlignedRegion {
 public:
  static constexpr size_t FRAME_SIZE = 4096;

  // None when the memory cannot be had. A zero or unaligned length is a
  // broken contract.
  static std::optional<AlignedRegion> allocate(size_t bytes);

  ~AlignedRegion();
  AlignedRegion(AlignedRegion&& other) noexcept;
  AlignedRegion& operator=(AlignedRegion&& other) noexcept;
  AlignedRegion(const AlignedRegion&) = delete;
  AlignedRegion& operator=(const AlignedRegion&) = delete;

  size_t size() const { return size_; }
  size_t frames() const { return size_ / FRAME_SIZE; }
  // Bytes i * 4096 .. (i + 1) * 4096; an index outside the region is a
  // broken contract.
  std::span<uint8_t, FRAME_SIZE> frame(uint64_t i) const {
    if (i >= frames()) outside(i);
    return std::span<uint8_t, FRAME_SIZE>(base_ + i * FRAME_SIZE, FRAME_SIZE);
  }

 private:
  AlignedRegion(uint8_t* base, size_t size) : base_(base), size_(size) {}
  void release();
  [[noreturn]] static void outside(uint64_t i);

  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

}  // namespace dravino::kernel

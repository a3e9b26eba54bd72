#include "core/kernel/aligned_region.h"

#include <sys/mman.h>

#include <utility>

#include <fmt/format.h>

#include "core/kernel/fault.h"

namespace dravino::kernel {

std::optional<AlignedRegion> AlignedRegion::allocate(size_t bytes) {
  check(bytes != 0, "an AlignedRegion of zero bytes is a zero-size allocation");
  check(bytes % FRAME_SIZE == 0, "an AlignedRegion must be a whole number of frames");
  void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return std::nullopt;
  return AlignedRegion(static_cast<uint8_t*>(base), bytes);
}

AlignedRegion::~AlignedRegion() { release(); }

AlignedRegion::AlignedRegion(AlignedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

AlignedRegion& AlignedRegion::operator=(AlignedRegion&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void AlignedRegion::release() {
  if (base_ != nullptr) ::munmap(base_, size_);
  base_ = nullptr;
}

void AlignedRegion::outside(uint64_t i) { fault(fmt::format("frame {} is outside the region", i)); }

}  // namespace dravino::kernel

/*
 * Maps zero-filled frames straight from the system and gives them to a single owner, which unmaps
 * them when destroyed or assigned over. A move empties its source, so each mapping is released
 * once.
 */
#include "core/kernel/aligned_region.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/kernel/alloc_hook.h"
#include "core/kernel/fault.h"

namespace dravino::kernel {

void advise_large_pages(void* data, size_t bytes) {
  constexpr uintptr_t FRAME_SIZE_MASK = AlignedRegion::FRAME_SIZE - 1;
  const auto start = reinterpret_cast<uintptr_t>(data);
  // The start rounds up and the end down, so only whole pages are advised: start 4100 with 8192
  // bytes gives first 8192 and end 12288, one page.
  const uintptr_t first = (start + FRAME_SIZE_MASK) & ~FRAME_SIZE_MASK;
  const uintptr_t end = (start + bytes) & ~FRAME_SIZE_MASK;
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

std::optional<AlignedRegion> AlignedRegion::allocate(size_t bytes) {
  check(bytes != 0, "an AlignedRegion of zero bytes is a zero-size allocation");
  check(bytes % FRAME_SIZE == 0, "an AlignedRegion must be a whole number of frames");
  // Asked before mapping, so a refusal leaves nothing to unmap.
  if (alloc_hook_refuses(bytes)) return std::nullopt;
  void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return std::nullopt;
  advise_large_pages(base, bytes);
  return AlignedRegion(static_cast<uint8_t*>(base), bytes);
}

AlignedRegion::~AlignedRegion() { release(); }

AlignedRegion::AlignedRegion(AlignedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

AlignedRegion& AlignedRegion::operator=(AlignedRegion&& other) noexcept {
  // Without this test a self-move would unmap the very region it keeps.
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void AlignedRegion::release() {
  if (base_ != nullptr) ::munmap(base_, size_);
  // A null base marks nothing owned, so a later release skips the unmapping.
  base_ = nullptr;
}

void AlignedRegion::outside(uint64_t i) { fault(fmt::format("frame {} is outside the region", i)); }

}  // namespace dravino::kernel

/*
 * Replaces the program's global operator new and delete so that a test can make a chosen
 * allocation fail. The two throwing single-object forms of new ask the verdict and fetch the
 * memory; the array and nothrow forms forward to them, so one request asks the verdict once. The
 * verdict and the countdown are process-wide atomics, shared by all threads, and an installed
 * verdict stays until another replaces it.
 */
#include "support/allocation_verdict.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace dravino::testing {
namespace {
// Constant-initialized, so it is already null when static constructors of other files allocate.
std::atomic<AllocationVerdict> installed{nullptr};

std::atomic<long> countdown{0};

bool refused() {
  // Loaded once, so that the pointer tested for null is the pointer called.
  const AllocationVerdict verdict = installed.load(std::memory_order_relaxed);
  return verdict != nullptr && verdict();
}

bool counted_down() {
  // fetch_sub returns the value before the subtraction, so the refusal falls on the call that
  // takes 1 to 0: from 3, two calls pass and the third is refused. At 0 the first test stops
  // further counting.
  return countdown.load(std::memory_order_relaxed) > 0 && countdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}
}  // namespace

void set_allocation_verdict(AllocationVerdict verdict) { installed.store(verdict); }

void refuse_allocation(long nth) {
  // The count is stored before the verdict that reads it is installed.
  countdown.store(nth);
  set_allocation_verdict(counted_down);
}

long allocations_before_refusal() { return countdown.load(); }

}  // namespace dravino::testing

// Every form, so that none falls to the sanitizer's own, whose blocks free()
// could not take. Not inlined: g++ would pair an inlined free() with the
// new-expression that allocated and warn of a mismatch that is none.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (dravino::testing::refused()) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhausted memory, so an empty request takes
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
  if (dravino::testing::refused()) throw std::bad_alloc();
  void* p = nullptr;
  // posix_memalign rejects alignments below the size of a pointer: a request for 4 becomes 8 on a
  // 64-bit platform.
  const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
  if (::posix_memalign(&p, align, size == 0 ? 1 : size) == 0) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return operator new(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, alignment, nothrow);
}
// free() takes blocks from both malloc and posix_memalign, so the sized and aligned forms can all
// end here.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { operator delete(p); }

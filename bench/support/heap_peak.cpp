/*
 * Counts heap use by adding each block's usable size on new and subtracting it on delete, so both
 * sides of the balance use the same measure.
 */
#include "support/heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

void note_allocation(void* p) {
  if (!p) throw std::bad_alloc();
  const size_t now = live_bytes += malloc_usable_size(p);
  size_t peak = peak_bytes.load();
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

void release(void* p) {
  // The size must be read while the block is still allocated.
  if (p) live_bytes -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n);
  note_allocation(p);
  return p;
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }

namespace dravino::bench {

size_t heap_live_bytes() { return live_bytes.load(); }
size_t heap_peak_bytes() { return peak_bytes.load(); }

size_t reset_heap_peak() {
  const size_t base = live_bytes.load();
  peak_bytes = base;
  return base;
}

}  // namespace dravino::bench

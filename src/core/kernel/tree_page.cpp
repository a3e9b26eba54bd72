#include "core/kernel/tree_page.h"

#include "core/kernel/key_order.h"
#include "core/kernel/record_forms.h"

namespace dravino::kernel::tree_page {

size_t used_bytes(const uint8_t* p) {
  // Whole slots, each length taken from its top half: the loop then runs
  // several slots at a time.
  uint32_t used = 0;
  const uint16_t n = count(p);
  for (uint16_t i = 0; i < n; ++i) used += (load_u32(p + PAGE_HEADER_SIZE + 4 * i) >> 16) + 4;
  return used;
}

namespace {

// The first index in [0, n) whose key does not satisfy `before` (keys that
// satisfy it all come first): binary search halving at (lo + hi) / 2.
template <typename Before>
size_t partition_point(size_t n, Before before) {
  size_t lo = 0;
  size_t hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (before(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

size_t search_leaf(const uint8_t* p, std::span<const uint8_t> key) {
  return partition_point(count(p),
                         [&](size_t i) { return compare_keys(record_forms::leaf_key(record(p, i)), key) < 0; });
}

size_t search_interior(const uint8_t* p, std::span<const uint8_t> key) {
  return partition_point(count(p),
                         [&](size_t i) { return compare_keys(record_forms::interior_key(record(p, i)), key) <= 0; });
}

KResult<uint32_t> child_at(const uint8_t* p, size_t i, uint32_t page_count) {
  uint32_t child = i == 0 ? link(p) : InteriorRecord::child_of(record(p, i - 1));
  if (child == 0 || child >= page_count) {
    return std::unexpected(
        KernelError::corrupt(page_no(p), "interior child pointer is outside the data file"));
  }
  return child;
}

std::optional<size_t> find_child(const uint8_t* p, size_t start, uint32_t child) {
  const uint16_t n = count(p);
  for (size_t i = start; i < n; ++i) {
    if (InteriorRecord::child_of(record(p, i)) == child) return i;
  }
  return std::nullopt;
}

bool has_overflow_record(const uint8_t* p) {
  const uint16_t n = count(p);
  for (uint16_t i = 0; i < n; ++i) {
    if (LeafRecord::has_overflow(record(p, i))) return true;
  }
  return false;
}

bool fits_page(std::span<const RecordRef> records) {
  size_t used = 0;
  for (const RecordRef& r : records) used += r.size() + PAGE_SLOT_SIZE;
  return used <= PAGE_SIZE - PAGE_HEADER_SIZE;
}

KResult<void> build(MutPageBytes out, PageKind kind, uint16_t tree_id, uint32_t page_no,
                    std::span<const RecordRef> records, uint32_t link) {
  Page page = Page::init(out, kind, tree_id, page_no);
  if (auto r = page.append_records(records); !r) return r;
  page.set_link(link);
  return {};
}

}  // namespace dravino::kernel::tree_page

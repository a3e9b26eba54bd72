#include "core/kernel/tree_page.h"

#include "core/kernel/be_bytes.h"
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

// A searched key of 16 bytes or more (an external key's mapping key, most
// index entries) is held as its first 16 bytes, two big-endian words: a
// probe of a key as long compares those words first, and keys near each
// other in a page mostly differ there, so the bytes after them are read
// only when the words are equal. Either order is the bytes' order.
struct LongKey {
  std::span<const uint8_t> key;
  uint64_t high;
  uint64_t low;

  explicit LongKey(std::span<const uint8_t> k)
      : key(k), high(load_be<uint64_t>(k.data())), low(load_be<uint64_t>(k.data() + 8)) {}

  int compare(std::span<const uint8_t> probe) const {
    if (probe.size() < 16) return compare_keys(probe, key);
    const uint64_t probe_high = load_be<uint64_t>(probe.data());
    if (probe_high != high) return probe_high < high ? -1 : 1;
    const uint64_t probe_low = load_be<uint64_t>(probe.data() + 8);
    if (probe_low != low) return probe_low < low ? -1 : 1;
    // Keys of one length up to 24 bytes (a fixed-width external key) are
    // settled by their last eight bytes, whose first ones are equal.
    const size_t n = key.size();
    if (probe.size() == n && n <= 24) {
      const uint64_t probe_last = load_be<uint64_t>(probe.data() + n - 8);
      const uint64_t last = load_be<uint64_t>(key.data() + n - 8);
      return probe_last == last ? 0 : (probe_last < last ? -1 : 1);
    }
    return compare_keys(probe.subspan(16), key.subspan(16));
  }
};

}  // namespace

size_t search_leaf(const uint8_t* p, std::span<const uint8_t> key) {
  if (key.size() >= 16) {
    const LongKey wide(key);
    return partition_point(count(p), [&](size_t i) { return wide.compare(record_forms::leaf_key(record(p, i))) < 0; });
  }
  return partition_point(count(p),
                         [&](size_t i) { return compare_keys(record_forms::leaf_key(record(p, i)), key) < 0; });
}

size_t search_interior(const uint8_t* p, std::span<const uint8_t> key) {
  if (key.size() >= 16) {
    const LongKey wide(key);
    return partition_point(count(p),
                           [&](size_t i) { return wide.compare(record_forms::interior_key(record(p, i))) <= 0; });
  }
  return partition_point(count(p),
                         [&](size_t i) { return compare_keys(record_forms::interior_key(record(p, i)), key) <= 0; });
}

KResult<uint32_t> bad_child(const uint8_t* p) {
  return std::unexpected(KernelError::corrupt(page_no(p), "interior child pointer is outside the data file"));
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

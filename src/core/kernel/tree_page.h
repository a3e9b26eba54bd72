// Reading and building B-tree pages (leaf kind 2, interior kind 3): key
// searches, child pointers and whole-page builds from record lists. Pages
// read here have passed the pool's record checks, so their slots and records
// are well formed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/kernel/btree_record.h"
#include "core/kernel/kernel_error.h"
#include "core/kernel/le_bytes.h"
#include "core/kernel/page.h"

namespace dravino::kernel {

// A record's bytes wherever they live (a page copy, a scratch area).
using RecordRef = std::span<const uint8_t>;

namespace tree_page {

inline uint16_t raw_kind(const uint8_t* p) { return load_u16(p + page_offset::kind); }
inline bool is_leaf(const uint8_t* p) { return raw_kind(p) == uint16_t(PageKind::Leaf); }
inline bool is_interior(const uint8_t* p) { return raw_kind(p) == uint16_t(PageKind::Interior); }
inline uint16_t tree_id(const uint8_t* p) { return load_u16(p + page_offset::tree_id); }
inline uint16_t count(const uint8_t* p) { return load_u16(p + page_offset::entry_count); }
inline uint32_t page_no(const uint8_t* p) { return load_u32(p + page_offset::page_no); }
inline uint32_t link(const uint8_t* p) { return load_u32(p + page_offset::link); }
inline uint64_t stamp(const uint8_t* p) { return load_u64(p + page_offset::stamp); }
inline void set_link(uint8_t* p, uint32_t v) { store_u32(p + page_offset::link, v); }
inline void set_page_no(uint8_t* p, uint32_t v) { store_u32(p + page_offset::page_no, v); }
inline void clear_stamp(uint8_t* p) { store_u64(p + page_offset::stamp, 0); }

inline std::span<const uint8_t> record(const uint8_t* p, size_t i) {
  const uint8_t* s = p + PAGE_HEADER_SIZE + PAGE_SLOT_SIZE * i;
  return {p + load_u16(s), load_u16(s + 2)};
}
inline std::span<const uint8_t> leaf_key(const uint8_t* p, size_t i) {
  return LeafRecord::key_of(record(p, i));
}
inline std::span<const uint8_t> interior_key(const uint8_t* p, size_t i) {
  return InteriorRecord::key_of(record(p, i));
}
// Sum of record length + 4 over the page's slots.
size_t used_bytes(const uint8_t* p);

// The first slot whose key is at or above `key` (the count when none).
size_t search_leaf(const uint8_t* p, std::span<const uint8_t> key);
// The number of records whose key is at or below `key`: the child index to
// follow.
size_t search_interior(const uint8_t* p, std::span<const uint8_t> key);
// The Corrupt refusal of a child pointer outside the data file on page `p`.
[[gnu::cold]] KResult<uint32_t> bad_child(const uint8_t* p);
// Child index 0 is the leftmost child (the link field), index i the child of
// record i - 1. Zero or a page at or beyond `page_count` is Corrupt. Inline:
// every level of a descent takes one.
inline KResult<uint32_t> child_at(const uint8_t* p, size_t i, uint32_t page_count) {
  const uint32_t child = i == 0 ? link(p) : InteriorRecord::child_of(record(p, i - 1));
  if (child == 0 || child >= page_count) return bad_child(p);
  return child;
}
// The first record from `start` on whose child is `child`.
std::optional<size_t> find_child(const uint8_t* p, size_t start, uint32_t child);
// Whether a full-form leaf record on the page points at an overflow chain.
bool has_overflow_record(const uint8_t* p);

// Whether `records` fit one page: their bytes and slots within 4056 bytes,
// which is exactly when build() succeeds.
bool fits_page(std::span<const RecordRef> records);

// Builds a fresh page image into `out`: the records in order from slot 0, the
// link field and stamp 0. TooLarge when the records do not fit.
KResult<void> build(MutPageBytes out, PageKind kind, uint16_t tree_id, uint32_t page_no,
                    std::span<const RecordRef> records, uint32_t link);

}  // namespace tree_page
}  // namespace dravino::kernel

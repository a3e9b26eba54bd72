// Page: the 4096-byte container of every kernel file. A 40-byte header,
// a slot array growing up from byte 40 and record bytes packed down from the
// end. Page n of a file lives at byte n * 4096. The layout (little-endian):
//
//   0  u32 magic "DRV2" (most significant byte first, so "2VRD" on disk)
//   4  u16 page format, always 1        6  u16 kind (PageKind)
//   8  u16 tree id, 0 outside trees     10 u16 entry count n, at most 1014
//   12 u32 page number in its file      16 u16 free pointer: lowest record byte
//   18 u16 disk format, always 2        20 u32 link: leftmost child or right
//                                               neighbour (tree pages)
//   24 u64 stamp: 0 while changed in memory, the pool's stamp once written
//   32 u32 reserved, zero               36 u32 CRC-32C of bytes 0..35 and 40..4095
//   40 + 4i: slot i = u16 record offset, u16 record length
//
// A valid page has 40 + 4n <= free pointer <= 4096 and every slot inside
// free pointer..4096. Free space is the gap between the slot array and the
// free pointer; holes left by removed records count only after compact().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/kernel/kernel_error.h"
#include "core/kernel/le_bytes.h"

namespace dravino::kernel {

inline constexpr size_t PAGE_SIZE = 4096;
inline constexpr size_t PAGE_HEADER_SIZE = 40;
inline constexpr size_t PAGE_SLOT_SIZE = 4;
inline constexpr uint16_t PAGE_MAX_ENTRIES = 1014;
inline constexpr uint32_t PAGE_MAGIC = 0x44525632;  // "DRV2"
inline constexpr uint16_t PAGE_FORMAT = 1;
inline constexpr uint16_t DISK_FORMAT = 2;

enum class PageKind : uint16_t {
  Unassigned = 0,  // fresh pages and the free-extent pages of the log store
  Meta = 1,        // checkpoint metadata, pages 0 and 1 of the data file
  Leaf = 2,
  Interior = 3,
  Overflow = 4,  // one piece of a large value
};
inline constexpr uint16_t PAGE_KIND_MAX = 4;

// Byte offsets of the header fields.
namespace page_offset {
inline constexpr size_t magic = 0;
inline constexpr size_t page_format = 4;
inline constexpr size_t kind = 6;
inline constexpr size_t tree_id = 8;
inline constexpr size_t entry_count = 10;
inline constexpr size_t page_no = 12;
inline constexpr size_t free_pointer = 16;
inline constexpr size_t disk_format = 18;
inline constexpr size_t link = 20;
inline constexpr size_t stamp = 24;
inline constexpr size_t reserved = 32;
inline constexpr size_t checksum = 36;
}  // namespace page_offset

using PageBytes = std::span<const uint8_t, PAGE_SIZE>;
using MutPageBytes = std::span<uint8_t, PAGE_SIZE>;

// CRC-32C of bytes 0..35 followed by 40..4095: the stored checksum never
// takes part in its own computation.
uint32_t page_checksum(PageBytes page);
// CRC-32C of all 4096 bytes of a page whose stored checksum is right, found
// from that checksum and the bytes around it without reading the rest.
uint32_t whole_page_crc(PageBytes page);

struct SlotExtent {
  uint16_t offset;
  uint16_t length;
};

// A read-only view of a page held elsewhere (a pool frame, a scratch page).
class PageView {
 public:
  explicit PageView(PageBytes bytes) : bytes_(bytes.data()) {}

  PageBytes bytes() const { return PageBytes(bytes_, PAGE_SIZE); }

  uint32_t magic() const { return load_u32(bytes_ + page_offset::magic); }
  uint16_t page_format() const { return load_u16(bytes_ + page_offset::page_format); }
  uint16_t raw_kind() const { return load_u16(bytes_ + page_offset::kind); }
  // For validated pages only: a kind above 4 is a broken contract.
  PageKind kind() const;
  uint16_t tree_id() const { return load_u16(bytes_ + page_offset::tree_id); }
  uint16_t entry_count() const { return load_u16(bytes_ + page_offset::entry_count); }
  uint32_t page_no() const { return load_u32(bytes_ + page_offset::page_no); }
  uint16_t free_pointer() const { return load_u16(bytes_ + page_offset::free_pointer); }
  uint16_t disk_format() const { return load_u16(bytes_ + page_offset::disk_format); }
  uint32_t link() const { return load_u32(bytes_ + page_offset::link); }
  uint64_t stamp() const { return load_u64(bytes_ + page_offset::stamp); }
  uint32_t stored_checksum() const { return load_u32(bytes_ + page_offset::checksum); }

  // free pointer - (40 + 4n), or 0 when the slot array reaches past it.
  size_t free_space() const;
  // The (offset, length) pair of slot i; i is not compared with the entry
  // count, but a slot or record reaching past the page is a broken contract.
  SlotExtent slot_extent(size_t i) const;
  std::span<const uint8_t> slot(size_t i) const;
  // Owned copies of the records of slots [from, to), in slot order.
  std::vector<std::vector<uint8_t>> copy_records(size_t from, size_t to) const;

 protected:
  const uint8_t* bytes_;
};

// A page changed in place.
class Page : public PageView {
 public:
  explicit Page(MutPageBytes bytes) : PageView(bytes) {}

  // Zeroes bytes 10..4095 and writes a fresh header: magic, formats, kind,
  // tree id, page number, free pointer 4096; count, link, stamp, reserved and
  // checksum end up 0. Bytes from `written_from` (past the header) on are
  // left as they are, for a caller that writes every one of them next.
  static Page init(MutPageBytes buffer, PageKind kind, uint16_t tree_id, uint32_t page_no,
                   size_t written_from = PAGE_SIZE);

  // Full validation of a page read from storage; the first failing rule
  // decides: length, magic, page format, checksum (when asked), disk format,
  // page number, kind, entry count, free pointer, slot bounds. Every failure
  // is Corrupt naming `expected_page_no`, except a disk format other than 2,
  // which is UnsupportedFormat. The buffer is never modified.
  static KResult<PageView> verify(std::span<const uint8_t> buffer, uint32_t expected_page_no,
                                  bool check_checksum);
  // The short validation of a page already in memory: magic, page format,
  // disk format, page number and kind, with the messages of verify().
  static KResult<void> verify_header(PageView page, uint32_t expected_page_no);
  // verify_header's answer for a sound header, inline: a pinned page passes
  // this on each use.
  static bool header_sound(PageView page, uint32_t expected_page_no) {
    return page.magic() == PAGE_MAGIC && page.page_format() == PAGE_FORMAT && page.disk_format() == DISK_FORMAT &&
           page.page_no() == expected_page_no && page.raw_kind() <= PAGE_KIND_MAX;
  }

  MutPageBytes bytes() const { return MutPageBytes(data(), PAGE_SIZE); }

  void set_kind(PageKind kind) { store_u16(data() + page_offset::kind, static_cast<uint16_t>(kind)); }
  void set_tree_id(uint16_t id) { store_u16(data() + page_offset::tree_id, id); }
  void set_page_no(uint32_t page_no) { store_u32(data() + page_offset::page_no, page_no); }
  void set_link(uint32_t link) { store_u32(data() + page_offset::link, link); }
  void set_stamp(uint64_t stamp) { store_u64(data() + page_offset::stamp, stamp); }

  // Inserts `record` so that it becomes slot i (i == n appends). TooLarge,
  // with the page untouched, when i > n or free space < record size + 4; the
  // page is never compacted here.
  KResult<void> insert_record(size_t i, std::span<const uint8_t> record);
  // The records appended after the last slot in order, as insert_record at
  // the end would place them one by one; TooLarge, with the page untouched,
  // when they do not all fit.
  KResult<void> append_records(std::span<const std::span<const uint8_t>> records);
  // Inserts `record` as slot i (i <= n) into bytes above the free pointer
  // that no record covers, leaving the free pointer where it is; a page with
  // one such hole that holds the record takes it at the hole's start. False,
  // with the page untouched, when i > n, the slot array has no room for one
  // more slot, or no such place is found.
  bool insert_into_hole(size_t i, std::span<const uint8_t> record);
  // Inserts `record` as slot i (i <= n) at byte `at`, which the caller has
  // found covered by no record and above the slot array grown by one slot;
  // the free pointer stays.
  void insert_record_at(size_t i, size_t at, std::span<const uint8_t> record);
  // Removes slot i (i < n). The record bytes stay behind as a hole and the
  // free pointer does not move.
  void remove_slot(size_t i);
  // Writes `record` over slot i's record (i < n), which must be at least as
  // long; the bytes it no longer covers stay behind as a hole.
  void overwrite_record(size_t i, std::span<const uint8_t> record);
  // Rewrites the record area without holes: slot 0's record ends at 4096,
  // each next record ends where the previous one begins.
  void compact();

  // What every writer does before sending a page to storage, in this order:
  // disk format 2, the stamp at byte 24, then the checksum at byte 36.
  void seal_for_write(uint64_t stamp);

 private:
  uint8_t* data() const { return const_cast<uint8_t*>(bytes_); }
  void set_entry_count(uint16_t n) { store_u16(data() + page_offset::entry_count, n); }
  void set_free_pointer(uint16_t f) { store_u16(data() + page_offset::free_pointer, f); }
  void set_slot(size_t i, uint16_t offset, uint16_t length);
};

}  // namespace dravino::kernel

// The records of B-tree pages.
//
// Leaf records, one per slot (the slot gives the length), in three forms:
//   full             u16 K, K key bytes, u16 V, V value bytes; V = 0xFFFF
//                    means 12 bytes follow that are an OverflowRef
//   compact          u16 (K | 0x4000), K key bytes, value to the record's end
//   compact integer  0xFF, then the key, a canonical integer key (tag 0x81..0x88
//                    and tag & 0x0F bytes); value to the record's end
// Readers tell them apart in this order: byte 0 = 0xFF with byte 1 in
// 0x81..0x88; else byte 1 & 0xF0 = 0x40; else full (a full key length is
// below 4096, so its high byte is at most 0x0F). A leaf record is at most 4052
// bytes, what an empty page holds beside its header and one slot.
//
// Interior records: u16 K, K key bytes, u32 child page (K + 6 bytes); the
// leftmost child sits in the page header. Integers are little-endian.
//
// OverflowRef (12 bytes): u32 value length, u32 first overflow page, u32
// CRC-32C of the whole value. An overflow page carries, after the 40-byte
// page header, u32 next page (0 on the last), u16 piece length (at most 4050)
// and the piece; a value is cut into 4050-byte pieces, an empty value still
// taking one page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/kernel/kernel_error.h"

namespace dravino::kernel {

inline constexpr size_t kMaxLeafRecord = 4052;
inline constexpr size_t kMaxOverflowKey = kMaxLeafRecord - 16;  // 4036
inline constexpr size_t kOverflowPiece = 4050;
inline constexpr size_t kOverflowRefSize = 12;
inline constexpr uint16_t kOverflowMarker = 0xFFFF;
inline constexpr size_t kOverflowNextAt = 40;
inline constexpr size_t kOverflowLengthAt = 44;
inline constexpr size_t kOverflowPieceAt = 46;

struct OverflowRef {
  uint32_t length = 0;
  uint32_t first_page = 0;
  uint32_t crc = 0;

  void encode(uint8_t* out) const;
  // `bytes` holds exactly 12 bytes.
  static OverflowRef decode(std::span<const uint8_t> bytes);
};

// A leaf record taken apart: views into the record's bytes. With `overflow`
// set, `value` is the 12 bytes of an OverflowRef.
struct LeafEntry {
  std::span<const uint8_t> key;
  std::span<const uint8_t> value;
  bool overflow = false;
};

struct LeafRecord {
  // Whether the full-form record of this key and value passes 4052 bytes,
  // which sends the value to an overflow chain whatever form would be used.
  static bool overflows(size_t key_len, size_t value_len) {
    return key_len + value_len + 4 > kMaxLeafRecord;
  }
  // The size `encode` will write.
  static size_t encoded_size(std::span<const uint8_t> key, std::span<const uint8_t> value,
                             bool compact);
  // Writes the record into `out` (room for encoded_size bytes) and returns its
  // length. The value fits inline (V below 0xFFFF).
  static size_t encode(uint8_t* out, std::span<const uint8_t> key,
                       std::span<const uint8_t> value, bool compact);
  // The full-form record that points at an overflow chain: K + 16 bytes.
  static size_t encode_overflow(uint8_t* out, std::span<const uint8_t> key, const OverflowRef& ref);

  // Decoders for records that passed verify_tree_records.
  static LeafEntry decode(std::span<const uint8_t> record);
  static std::span<const uint8_t> key_of(std::span<const uint8_t> record);
  static bool has_overflow(std::span<const uint8_t> record);
};

struct InteriorRecord {
  static size_t size(size_t key_len) { return key_len + 6; }
  static size_t encode(uint8_t* out, std::span<const uint8_t> key, uint32_t child);
  static std::span<const uint8_t> key_of(std::span<const uint8_t> record);
  static uint32_t child_of(std::span<const uint8_t> record);
  // Overwrites the child pointer, the last 4 bytes of the record.
  static void set_child(std::span<uint8_t> record, uint32_t child);
  // Overwrites the key with one of the same length.
  static void set_key(std::span<uint8_t> record, std::span<const uint8_t> key);
};

// The record checks of a tree page (kinds 2 and 3; other kinds pass): the
// first bad record is Corrupt, naming the page's own number.
KResult<void> verify_tree_records(const uint8_t* page);

}  // namespace dravino::kernel

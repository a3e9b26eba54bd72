// How a leaf record's form is told from its first bytes and where a tree
// record's key lies (btree_record.h lists the forms). Inline, for the
// decoders of btree_record.cpp and for the page searches, which read a key
// per probe and would pay as much for a call as for the decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/kernel/le_bytes.h"

namespace dravino::kernel::record_forms {

inline constexpr uint8_t kCompactIntegerMark = 0xFF;
inline constexpr uint16_t kCompactFlag = 0x4000;

inline bool is_integer_tag(uint8_t b) { return b >= 0x81 && b <= 0x88; }

inline bool compact_integer_form(std::span<const uint8_t> r) {
  return r.size() >= 2 && r[0] == kCompactIntegerMark && is_integer_tag(r[1]);
}

inline bool compact_form(std::span<const uint8_t> r) { return (r[1] & 0xF0) == 0x40; }

// The key of a leaf record that passed verify_tree_records.
inline std::span<const uint8_t> leaf_key(std::span<const uint8_t> r) {
  if (compact_integer_form(r)) return r.subspan(1, size_t(r[1] & 0x0F) + 1);
  size_t k = load_u16(r.data());
  if (compact_form(r)) k &= 0x0FFF;
  return r.subspan(2, k);
}

inline std::span<const uint8_t> interior_key(std::span<const uint8_t> r) { return r.subspan(2, load_u16(r.data())); }

}  // namespace dravino::kernel::record_forms

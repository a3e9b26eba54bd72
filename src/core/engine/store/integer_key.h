// Canonical integer keys: the byte-ordered, self-delimiting form of every
// identity inside a key (collection, index and layout ids, row sequences,
// edge ids). A u64 v is the tag 0x80 + n, n (1 to 8) being the count of its
// significant bytes (zero has one), then those n bytes big-endian: 0 is
// 81 00, 256 is 82 01 00. Bytewise order of keys equals numeric order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/store/error.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::store {

std::vector<uint8_t> encode_integer_key(uint64_t value);
void push_integer_key(std::vector<uint8_t>& key, uint64_t value);
// Writes the key at `out`, which has room for 9 bytes: all nine are written,
// those past the key's length with zeros. Its length. Inline: every row
// write builds its key here.
inline size_t write_integer_key(uint8_t* out, uint64_t value) {
  const int n = value == 0 ? 1 : 8 - std::countl_zero(value) / 8;
  out[0] = static_cast<uint8_t>(0x80 + n);
  // The n bytes lead one big-endian word, stored whole: the room takes the
  // word's zero tail, which the key's length leaves out. A byte loop is not
  // turned into a swap.
  kernel::store_be<uint64_t>(out + 1, value << (8 * (8 - n)));
  return static_cast<size_t>(n) + 1;
}

// Why the bytes at `position` are no canonical integer key, for
// decode_integer_key's refusal.
[[gnu::cold]] Error integer_key_fault(std::span<const uint8_t> key, size_t position);

// Reads one canonical integer key at `position` and moves it past the key.
// Corrupt "truncated integer key", "integer key tag", "integer key width" or
// "noncanonical integer key". Inline, the refusal out of line: every row a
// walk meets is read here.
inline Result<uint64_t> decode_integer_key(std::span<const uint8_t> key, size_t& position) {
  if (position < key.size()) {
    const uint8_t tag = key[position];
    const size_t n = size_t{tag} - 0x80;
    if (tag > 0x80 && tag <= 0x88 && key.size() - position - 1 >= n && (n == 1 || key[position + 1] != 0)) {
      uint64_t value = 0;
      for (size_t i = 1; i <= n; ++i) value = (value << 8) | key[position + i];
      position += 1 + n;
      return value;
    }
  }
  return std::unexpected(integer_key_fault(key, position));
}

// The row sequence that ends a row key: the integer key at `start` must end
// the bytes and must not be zero (Corrupt "entity identity").
Result<EntityId> decode_entity_sequence(std::span<const uint8_t> key, size_t start, CollectionId collection);

}  // namespace dravino::engine::store

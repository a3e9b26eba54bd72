// Canonical integer keys: the byte-ordered, self-delimiting form of every
// identity inside a key (collection, index and layout ids, row sequences,
// edge ids). A u64 v is the tag 0x80 + n, n (1 to 8) being the count of its
// significant bytes (zero has one), then those n bytes big-endian: 0 is
// 81 00, 256 is 82 01 00. Bytewise order of keys equals numeric order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::store {

std::vector<uint8_t> encode_integer_key(uint64_t value);
void push_integer_key(std::vector<uint8_t>& key, uint64_t value);
// Writes the key at `out`, which has room for 9 bytes: all nine are written,
// those past the key's length with zeros. Its length.
size_t write_integer_key(uint8_t* out, uint64_t value);

// Reads one canonical integer key at `position` and moves it past the key.
// Corrupt "truncated integer key", "integer key tag", "integer key width" or
// "noncanonical integer key".
Result<uint64_t> decode_integer_key(std::span<const uint8_t> key, size_t& position);

// The row sequence that ends a row key: the integer key at `start` must end
// the bytes and must not be zero (Corrupt "entity identity").
Result<EntityId> decode_entity_sequence(std::span<const uint8_t> key, size_t start, CollectionId collection);

}  // namespace dravino::engine::store

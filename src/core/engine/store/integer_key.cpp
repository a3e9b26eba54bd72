#include "core/engine/store/integer_key.h"

#include <bit>

#include "core/kernel/be_bytes.h"

namespace dravino::engine::store {

std::vector<uint8_t> encode_integer_key(uint64_t value) {
  std::vector<uint8_t> key;
  key.reserve(9);
  push_integer_key(key, value);
  return key;
}

void push_integer_key(std::vector<uint8_t>& key, uint64_t value) {
  uint8_t bytes[9];
  key.insert(key.end(), bytes, bytes + write_integer_key(bytes, value));
}

size_t write_integer_key(uint8_t* out, uint64_t value) {
  const int n = value == 0 ? 1 : 8 - std::countl_zero(value) / 8;
  out[0] = static_cast<uint8_t>(0x80 + n);
  // The n bytes lead one big-endian word, stored whole: the room takes the
  // word's zero tail, which the key's length leaves out. Every row write
  // builds its key here, and a byte loop is not turned into a swap.
  kernel::store_be<uint64_t>(out + 1, value << (8 * (8 - n)));
  return static_cast<size_t>(n) + 1;
}

Result<uint64_t> decode_integer_key(std::span<const uint8_t> key, size_t& position) {
  if (position >= key.size()) return std::unexpected(Error::corrupt("truncated integer key"));
  const auto tag = key[position];
  if (tag < 0x80) return std::unexpected(Error::corrupt("integer key tag"));
  if (tag == 0x80 || tag > 0x88) return std::unexpected(Error::corrupt("integer key width"));
  const size_t n = tag - 0x80;
  if (key.size() - position - 1 < n) return std::unexpected(Error::corrupt("truncated integer key"));
  const auto body = key.subspan(position + 1, n);
  if (n >= 2 && body[0] == 0) return std::unexpected(Error::corrupt("noncanonical integer key"));
  uint64_t value = 0;
  for (uint8_t b : body) value = (value << 8) | b;
  position += 1 + n;
  return value;
}

Result<EntityId> decode_entity_sequence(std::span<const uint8_t> key, size_t start, CollectionId collection) {
  size_t position = start;
  auto sequence = decode_integer_key(key, position);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  if (position != key.size() || *sequence == 0) return std::unexpected(Error::corrupt("entity identity"));
  return EntityId{*sequence, collection};
}

}  // namespace dravino::engine::store

/*
 * Appends integer keys to growing buffers, names the reason a key was refused, and reads the row
 * sequence that closes a row key. The byte work itself is done by the inline functions in the
 * header.
 */
#include "core/engine/store/integer_key.h"

namespace dravino::engine::store {

std::vector<uint8_t> encode_integer_key(uint64_t value) {
  std::vector<uint8_t> key;
  key.reserve(9);
  push_integer_key(key, value);
  return key;
}

void push_integer_key(std::vector<uint8_t>& key, uint64_t value) {
  uint8_t bytes[9];
  // All nine bytes of the scratch array get written, but only the returned length is appended: 256
  // adds 82 01 00.
  key.insert(key.end(), bytes, bytes + write_integer_key(bytes, value));
}

Error integer_key_fault(std::span<const uint8_t> key, size_t position) {
  if (position >= key.size()) return Error::corrupt("truncated integer key");
  const auto tag = key[position];
  if (tag < 0x80) return Error::corrupt("integer key tag");
  if (tag == 0x80 || tag > 0x88) return Error::corrupt("integer key width");
  const size_t n = tag - 0x80;
  if (key.size() - position - 1 < n) return Error::corrupt("truncated integer key");
  // What remains is a leading zero byte in a wider key, such as 82 00 05, which should be 81 05.
  return Error::corrupt("noncanonical integer key");
}

Result<EntityId> decode_entity_sequence(std::span<const uint8_t> key, size_t start, CollectionId collection) {
  size_t position = start;
  auto sequence = decode_integer_key(key, position);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  // Trailing bytes are refused, and so is 81 00, which decodes well but gives sequence zero.
  if (position != key.size() || *sequence == 0) return std::unexpected(Error::corrupt("entity identity"));
  return EntityId{*sequence, collection};
}

}  // namespace dravino::engine::store

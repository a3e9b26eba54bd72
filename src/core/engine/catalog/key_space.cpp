/*
 * Builds the byte keys of the primary tree and parses row and earlier-layout keys back. Most
 * builders put down a tag byte and then append integer-key ids, usually starting from the shared
 * prefix builder; header and layout copies use fixed-width forms instead. The decoders check the
 * tag, move one position through the ids in the same order and refuse a key that has bytes left
 * over, so a change to a builder's field order must be made in its decoder too.
 */
#include "core/engine/catalog/key_space.h"

#include "core/engine/catalog/row_key_buffer.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::catalog {

using store::push_integer_key;

std::vector<uint8_t> keyspace_prefix(uint8_t tag, uint64_t id) {
  std::vector<uint8_t> key;
  // An integer key takes at most 9 bytes, so the prefix needs at most 10; the rest is room for
  // what callers append.
  key.reserve(16);
  key.push_back(tag);
  push_integer_key(key, id);
  return key;
}

std::vector<uint8_t> row_key(uint32_t collection, uint64_t sequence) {
  RowKeyBuffer buffer;
  const auto key = write_row_key(buffer, collection, sequence);
  // The span points into the local buffer, so its bytes are copied out before the buffer goes
  // away.
  return {key.begin(), key.end()};
}

std::span<const uint8_t> write_row_key(RowKeyBuffer& out, uint32_t collection, uint64_t sequence) {
  out[0] = tag::ROW;
  // The size counts the tag as well, so it is also the offset at which the sequence starts. The
  // result is a view into the caller's buffer and changes with the next key written there.
  size_t size = 1 + store::write_integer_key(out.data() + 1, collection);
  size += store::write_integer_key(out.data() + size, sequence);
  return std::span(out).first(size);
}

Result<store::EntityId> decode_row_key(std::span<const uint8_t> key) {
  if (key.empty() || key[0] != tag::ROW) return std::unexpected(Error::corrupt("entity key tag"));
  size_t position = 1;
  auto collection = decode_key_collection(key, position);
  if (!collection) return std::unexpected(std::move(collection.error()));
  auto sequence = store::decode_integer_key(key, position);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  // Both ids must use up the key exactly.
  if (position != key.size() || *collection == 0 || *sequence == 0) {
    return std::unexpected(Error::corrupt("entity identity"));
  }
  return store::EntityId{*sequence, store::CollectionId{*collection}};
}

Result<uint32_t> decode_key_collection(std::span<const uint8_t> key, size_t& position) {
  auto id = store::decode_integer_key(key, position);
  if (!id) return std::unexpected(std::move(id.error()));
  // An integer key can hold 64 bits. Without this check the cast would turn 4294967301 into 5, the
  // id of another collection.
  if (*id > UINT32_MAX) return std::unexpected(Error::integer_narrowing());
  return static_cast<uint32_t>(*id);
}

std::vector<uint8_t> vector_sidecar_key(uint32_t collection, uint64_t sequence, uint64_t ordinal) {
  auto key = keyspace_prefix(tag::VECTOR_SIDECAR, collection);
  push_integer_key(key, sequence);
  push_integer_key(key, ordinal);
  return key;
}

// Sized for the widest integer key at once: growing the buffer would
// allocate twice.
std::vector<uint8_t> replica_key(uint8_t tag, uint8_t copy, uint32_t id) {
  std::vector<uint8_t> key;
  key.reserve(11);
  key.push_back(tag);
  key.push_back(copy);
  push_integer_key(key, id);
  return key;
}

std::vector<uint8_t> index_replica_key(uint64_t index, uint8_t copy) {
  // Built apart from replica_key because that one takes a 32-bit id, and an index id has 64 bits.
  std::vector<uint8_t> key;
  key.reserve(11);
  key.push_back(tag::INDEX_DESCRIPTOR);
  key.push_back(copy);
  push_integer_key(key, index);
  return key;
}

std::vector<uint8_t> index_registry_key(uint32_t collection, uint64_t index) {
  auto key = keyspace_prefix(tag::INDEX_REGISTRY, collection);
  push_integer_key(key, index);
  return key;
}

std::vector<uint8_t> earlier_layout_key(uint32_t collection, uint32_t layout) {
  auto key = keyspace_prefix(tag::EARLIER_LAYOUT, collection);
  push_integer_key(key, layout);
  return key;
}

Result<uint32_t> decode_earlier_layout_key(std::span<const uint8_t> key) {
  if (key.empty() || key[0] != tag::EARLIER_LAYOUT) return std::unexpected(Error::corrupt("earlier layout key"));
  size_t position = 1;
  // The collection is decoded only to bring the position to the layout; its value is dropped.
  if (auto collection = decode_key_collection(key, position); !collection) {
    return std::unexpected(std::move(collection.error()));
  }
  auto layout = store::decode_integer_key(key, position);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // The range is checked before the cast below, which would otherwise cut a larger id down to a
  // different layout.
  if (*layout == 0 || *layout > UINT32_MAX || position != key.size()) {
    return std::unexpected(Error::corrupt("earlier layout key"));
  }
  return static_cast<uint32_t>(*layout);
}

std::vector<uint8_t> index_name_key(uint32_t collection, std::span<const uint8_t> name) {
  auto key = keyspace_prefix(tag::INDEX_NAME, collection);
  // The name goes in raw, with no length or terminator. That works because it is the last part:
  // whatever follows the collection id is the name.
  key.insert(key.end(), name.begin(), name.end());
  return key;
}

std::vector<uint8_t> index_name_key(uint32_t collection, std::string_view name) {
  return index_name_key(collection, std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

std::vector<uint8_t> layout_replica_key(uint32_t layout, uint8_t copy) {
  // Widened before multiplying, since a layout id above 1431655765 times 3 no longer fits 32 bits.
  // Layout 7, copy 2 gives 23, and layout 8, copy 0 follows with 24.
  const uint64_t n = uint64_t{layout} * 3 + copy;
  std::vector<uint8_t> key{tag::HEADER_OR_LAYOUT, tag::LAYOUT_SECOND};
  // Writes the most significant byte first, from i = 7 down to 0, so byte order in the tree equals
  // numeric order.
  for (int i = 8; i-- > 0;) key.push_back(static_cast<uint8_t>(n >> (8 * i)));
  return key;
}

std::vector<uint8_t> header_replica_key(uint8_t copy) {
  return {tag::HEADER_OR_LAYOUT, tag::HEADER_OR_LAYOUT, copy};
}

std::optional<std::vector<uint8_t>> prefix_successor(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> key(prefix.begin(), prefix.end());
  while (!key.empty() && key.back() == 0xFF) key.pop_back();
  // Nothing sorts after such a prefix range, so the caller gets no upper bound.
  if (key.empty()) return std::nullopt;
  // The last byte is below FF here, so the increment cannot wrap: 40 FF becomes 41, and 40 12
  // becomes 40 13.
  ++key.back();
  return key;
}

}  // namespace dravino::engine::catalog

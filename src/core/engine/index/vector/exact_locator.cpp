/*
 * Builds the keys and six-byte values of the exact vector index, and turns a stored value back
 * into a checked column ordinal. Decoding tests the length first and then the fields, so a caller
 * that already holds six bytes can run the second step alone. Resolving decodes too, then looks
 * the layout up in the database and compares its column with the one expected.
 */
#include "core/engine/index/vector/exact_locator.h"

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/index_keys.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::index::vector {

std::vector<uint8_t> exact_vector_prefix(uint64_t index) {
  return catalog::keyspace_prefix(catalog::tag::EXACT_VECTOR, index);
}

std::vector<uint8_t> exact_vector_key(uint64_t index, uint64_t sequence) {
  return index_sequence_key(catalog::tag::EXACT_VECTOR, index, sequence);
}

Result<LocatorBytes> exact_vector_locator(uint32_t layout, uint64_t ordinal) {
  // The ordinal is stored in two bytes: 65535 still fits, while 65536 would be cut to 0 below and
  // name another column.
  if (ordinal > UINT16_MAX) return std::unexpected(Error::corrupt("vector field ordinal overflow"));
  LocatorBytes bytes;
  kernel::store_be<uint32_t>(bytes.data(), layout);
  kernel::store_be<uint16_t>(bytes.data() + 4, static_cast<uint16_t>(ordinal));
  return bytes;
}

Result<ExactVectorLocator> read_locator_fields(std::span<const uint8_t, kExactVectorLocatorSize> bytes) {
  const uint32_t layout = kernel::load_be<uint32_t>(bytes.data());
  if (layout == 0) return std::unexpected(Error::corrupt("exact vector locator layout"));
  return ExactVectorLocator{layout, kernel::load_be<uint16_t>(bytes.data() + 4)};
}

Result<ExactVectorLocator> decode_exact_vector_locator(std::span<const uint8_t> bytes) {
  if (bytes.size() != kExactVectorLocatorSize) return std::unexpected(Error::corrupt("exact vector locator length"));
  return read_locator_fields(bytes.first<kExactVectorLocatorSize>());
}

Result<uint16_t> resolve_exact_vector_locator(database::Database& db, std::string_view field, uint64_t dimension,
                                              std::span<const uint8_t> locator) {
  auto decoded = decode_exact_vector_locator(locator);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto layout = db.layout(decoded->layout);
  if (!layout) return std::unexpected(std::move(layout.error()));
  const auto& columns = (*layout)->columns;
  // The bound is tested first because the later tests index the columns with the ordinal: ordinal
  // 2 needs a layout of at least three columns.
  if (decoded->ordinal >= columns.size() || columns[decoded->ordinal].name != field ||
      columns[decoded->ordinal].kind != store::Kind::vector(dimension) || (*layout)->id != decoded->layout) {
    return std::unexpected(Error::corrupt("exact vector locator field/layout mismatch"));
  }
  return decoded->ordinal;
}

}  // namespace dravino::engine::index::vector

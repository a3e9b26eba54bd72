/*
 * Names the three copies of a layout descriptor and decodes one copy, first as a bare descriptor
 * and then against the id it is filed under.
 */
#include "core/engine/catalog/stored_layout.h"

#include "core/engine/catalog/key_space.h"

namespace dravino::engine::catalog {

CopyKeys layout_copy_keys(uint32_t layout_id) {
  return copy_keys([&](uint8_t copy) { return layout_replica_key(layout_id, copy); });
}

Result<store::Layout> decode_stored_layout(std::span<const uint8_t> bytes) {
  auto layout = store::Layout::decode_descriptor(bytes);
  // An Unsupported refusal would stop read_three_copies at once; as Corrupt, this copy is passed
  // over and the others still count.
  if (!layout) return std::unexpected(layout.error().corrupt());
  return std::move(*layout);
}

Result<store::Layout> decode_layout_copy(uint32_t layout_id, std::span<const uint8_t> bytes) {
  auto decoded = decode_stored_layout(bytes);
  if (!decoded) return decoded;
  if (decoded->id != layout_id || decoded->columns.empty() || decoded->columns[0].name != KEY_COLUMN ||
      decoded->columns[0].kind != store::Kind::Text) {
    return std::unexpected(Error::corrupt("layout identity/key slot"));
  }
  return decoded;
}

}  // namespace dravino::engine::catalog

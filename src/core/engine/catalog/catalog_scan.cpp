/*
 * Answers whether keys with a given prefix exist, and reads a collection id out of a key.
 */
#include "core/engine/catalog/catalog_scan.h"

#include "core/engine/store/integer_key.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::catalog {

Result<bool> prefix_present(store::pagewal::PageWalStore& store, std::span<const uint8_t> prefix) {
  auto cursor = store::lift(store.seek(prefix));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  auto entry = store::lift(cursor->next());
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Keys are ordered, so one entry settles it: any key with the prefix sorts before every later
  // key without it. At the end of the tree the entry is empty and the test stops before
  // dereferencing it.
  return *entry && kernel::has_prefix((*entry)->key, prefix);
}

Result<bool> tag_present(store::pagewal::PageWalStore& store, uint8_t tag) {
  const uint8_t prefix[] = {tag};
  return prefix_present(store, prefix);
}

Result<uint32_t> decode_key_collection(std::span<const uint8_t> key, size_t& position) {
  auto id = store::decode_integer_key(key, position);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id > UINT32_MAX) return std::unexpected(Error::integer_narrowing());
  return static_cast<uint32_t>(*id);
}

}  // namespace dravino::engine::catalog

// Range reads of the primary tree for the catalog checks that run on the
// store alone, at open and after a rollback: a walk over the keys that begin
// with a prefix, a probe of whether any key begins with it, and the reader
// of a collection id inside a key. Read failures are the store's, converted
// with Error::from_kernel.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::catalog {

// Visits, in key order, every entry whose key begins with `prefix`; `visit`
// returns an error to stop the walk with it.
template <typename Visit>
Result<void> walk_prefix(store::pagewal::PageWalStore& store, std::span<const uint8_t> prefix, Visit&& visit) {
  auto cursor = store::lift(store.seek(prefix));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  while (true) {
    auto entry = store::lift(cursor->next());
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) return {};
    if (auto r = visit(**entry); !r) return r;
  }
}

// Whether the first key at or after `prefix` begins with it.
Result<bool> prefix_present(store::pagewal::PageWalStore& store, std::span<const uint8_t> prefix);

// The same for the one-byte prefix `tag`.
template <typename Visit>
Result<void> walk_tag(store::pagewal::PageWalStore& store, uint8_t tag, Visit&& visit) {
  const uint8_t prefix[] = {tag};
  return walk_prefix(store, prefix, std::forward<Visit>(visit));
}
Result<bool> tag_present(store::pagewal::PageWalStore& store, uint8_t tag);

// A collection id inside a key, read at `position` and moved past:
// Corrupt with the conversion text above 32 bits.
Result<uint32_t> decode_key_collection(std::span<const uint8_t> key, size_t& position);

}  // namespace dravino::engine::catalog

// The walk over the entries whose keys begin with `prefix`, in key order, up
// to the first key without it: from where a cursor of any tree stands, or
// from the primary tree's first key at or after `start`. The visitor sees
// views valid until it returns and answers Result<void>, or Result<Walk> to
// stop; its error or a failed read ends the walk.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/kernel/btree_cursor.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::store::pagewal {

enum class Walk : uint8_t { Continue, Stop };

template <typename Visit>
Result<void> walk_prefix(kernel::TreeCursor& cursor, std::span<const uint8_t> prefix, Visit&& visit) {
  while (true) {
    auto entry = lift(cursor.peek());
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) return {};
    auto answer = visit(**entry);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if constexpr (std::is_same_v<decltype(answer), Result<Walk>>) {
      if (*answer == Walk::Stop) return {};
    }
    cursor.advance();
  }
}

template <typename Visit>
Result<void> walk_prefix(PageWalStore& store, std::span<const uint8_t> prefix, std::span<const uint8_t> start,
                         Visit&& visit) {
  auto cursor = lift(store.seek(start));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return walk_prefix(*cursor, prefix, std::forward<Visit>(visit));
}

template <typename Visit>
Result<void> walk_prefix(PageWalStore& store, std::span<const uint8_t> prefix, Visit&& visit) {
  return walk_prefix(store, prefix, prefix, std::forward<Visit>(visit));
}

// Whether the primary tree holds a key that begins with `prefix`.
Result<bool> prefix_present(PageWalStore& store, std::span<const uint8_t> prefix);

}  // namespace dravino::engine::store::pagewal

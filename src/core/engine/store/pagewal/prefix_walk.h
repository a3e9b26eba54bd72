// The walk over the entries whose keys begin with `prefix`, in key order, up
// to the first key without it: from where a cursor of any tree stands, or
// from the primary tree's first key at or after `start`. The visitor sees
// views valid until it returns and answers Result<void>, or Result<Walk> to
// stop; its error or a failed read ends the walk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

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

// The same walk from `prefix` on, a leaf's entries at a time (as
// TreeCursor::peek_run gives them): `visit` sees a span of entries, every
// one with the prefix, valid until it returns, and answers Result<void>.
template <typename Visit>
Result<void> walk_prefix_runs(PageWalStore& store, std::span<const uint8_t> prefix, Visit&& visit) {
  auto cursor = lift(store.seek(prefix));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  std::vector<kernel::EntryView> run;
  const auto within = [&](const kernel::EntryView& e) { return kernel::has_prefix(e.key, prefix); };
  while (true) {
    if (auto peeked = lift(cursor->peek_run(run)); !peeked) return std::unexpected(std::move(peeked.error()));
    if (run.empty() || !within(run.front())) return {};
    // The keys with the prefix are one stretch of the key order.
    const size_t n = within(run.back()) ? run.size()
                                        : static_cast<size_t>(std::partition_point(run.begin(), run.end(), within) -
                                                              run.begin());
    if (auto answer = visit(std::span<const kernel::EntryView>(run).first(n)); !answer) {
      return std::unexpected(std::move(answer.error()));
    }
    if (n < run.size()) return {};
    cursor->advance(n);
  }
}

// Whether the primary tree holds a key that begins with `prefix`.
Result<bool> prefix_present(PageWalStore& store, std::span<const uint8_t> prefix);

}  // namespace dravino::engine::store::pagewal

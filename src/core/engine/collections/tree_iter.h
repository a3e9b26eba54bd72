// Cursors over the tree that holds an index's entries: its own tree when the
// descriptor names one (the root always comes from the descriptor; the
// store keeps the tree's append hint), else the store's primary tree.
#pragma once

#include <optional>
#include <span>

#include "core/engine/collections/index_descriptor.h"
#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::collections {

class Database;

// A forward cursor at the first key at or above `key`; none when the
// per-index tree has no page yet. Failed for a poisoned Database, Kernel
// (StorePoisoned) for a poisoned store.
Result<std::optional<kernel::TreeCursor>> open_tree_cursor(Database& db, const std::optional<PerIndexTree>& tree,
                                                           std::span<const uint8_t> key);
Result<std::optional<kernel::TreeCursor>> open_tree_cursor(Database& db, const IndexDescriptor& descriptor,
                                                           std::span<const uint8_t> key);

// Whether the first key of the primary tree at or after `prefix` begins
// with it.
Result<bool> any_key_with_prefix(store::pagewal::PageWalStore& store, std::span<const uint8_t> prefix);

// Consuming iteration over an optional cursor, which it releases (and its
// pin with it) once the cursor reports the end. A failure is handed out
// once; the cursor has then ended, so what it had buffered follows, then
// the end, for good.
class TreeIter {
 public:
  explicit TreeIter(std::optional<kernel::TreeCursor> cursor) : cursor_(std::move(cursor)) {}

  Result<std::optional<kernel::TreeEntry>> next();

 private:
  std::optional<kernel::TreeCursor> cursor_;
};

}  // namespace dravino::engine::collections

// Cursors over the tree that holds an index's entries: its own tree when the
// descriptor names one (the root always comes from the descriptor; the
// store keeps the tree's append hint), else the store's primary tree.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/store/error.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::database {

class Database;

// A forward cursor at the first key at or above `key`; none when the
// per-index tree has no page yet. Failed for a poisoned Database, Kernel
// (StorePoisoned) for a poisoned store.
Result<std::optional<kernel::TreeCursor>> open_tree_cursor(Database& db,
                                                           const std::optional<catalog::PerIndexTree>& tree,
                                                           std::span<const uint8_t> key);
Result<std::optional<kernel::TreeCursor>> open_tree_cursor(Database& db, const catalog::IndexDescriptor& descriptor,
                                                           std::span<const uint8_t> key);

// Appends to `keys`, in key order, the keys of that tree which begin with
// `prefix`, until `keys` holds `limit`; the values are not kept. Fails as
// open_tree_cursor does, or with the cursor's error.
Result<void> collect_prefix_keys(Database& db, const std::optional<catalog::PerIndexTree>& tree,
                                 std::span<const uint8_t> prefix, size_t limit,
                                 std::vector<std::vector<uint8_t>>& keys);

}  // namespace dravino::engine::database

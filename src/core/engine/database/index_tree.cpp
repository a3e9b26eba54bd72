/*
 * Opens forward cursors over whichever tree holds an index's entries, and gathers keys by prefix
 * through them. The descriptor overload hands its tree to the general one, and collect_prefix_keys
 * walks the cursor opened there, so the poison checks and the choice of tree sit in one place.
 */
#include "core/engine/database/index_tree.h"

#include "core/engine/database/database.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::database {

using store::pagewal::Walk;

Result<std::optional<kernel::TreeCursor>> open_tree_cursor(Database& db,
                                                           const std::optional<catalog::PerIndexTree>& tree,
                                                           std::span<const uint8_t> key) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  auto& store = db.store();
  if (store.poisoned()) return std::unexpected(Error::from_kernel(kernel::KernelError::store_poisoned()));
  if (tree && tree->root == 0) return std::nullopt;
  auto handle =
      tree ? store.tree(tree->tree_id, tree->root) : store.tree(store::pagewal::PRIMARY_TREE_ID, store.root());
  auto cursor = store::lift(handle.seek(key));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return std::move(*cursor);
}

Result<std::optional<kernel::TreeCursor>> open_tree_cursor(Database& db, const catalog::IndexDescriptor& descriptor,
                                                           std::span<const uint8_t> key) {
  return open_tree_cursor(db, descriptor.tree, key);
}

Result<void> collect_prefix_keys(Database& db, const std::optional<catalog::PerIndexTree>& tree,
                                 std::span<const uint8_t> prefix, size_t limit,
                                 std::vector<std::vector<uint8_t>>& keys) {
  // Tested before the walk because the callback appends first and looks at the limit afterwards:
  // with a limit of 0 it would still add one key.
  if (keys.size() >= limit) return {};
  auto cursor = open_tree_cursor(db, tree, prefix);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // No cursor means an own tree without pages, so there are no keys to add.
  if (!*cursor) return {};
  return store::pagewal::walk_prefix(**cursor, prefix, [&](const kernel::EntryView& entry) -> Result<Walk> {
    keys.emplace_back(entry.key.begin(), entry.key.end());
    return keys.size() < limit ? Walk::Continue : Walk::Stop;
  });
}

}  // namespace dravino::engine::database

// Index entries one at a time. An index with a tree of its own keeps every
// entry there (its root always comes from the descriptor, 0 while the tree
// has no page; the store keeps the tree's append hint); every other index
// keeps its entries in the primary tree under its family's prefixes.
#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::database {

namespace {

using store::pagewal::PageWalStore;

// A tree write that failed may have left pages half changed.
Error tree_write_failure(PageWalStore& store, kernel::KernelError e) {
  store.poison();
  return Error::from_kernel(std::move(e));
}

}  // namespace

Result<void> Database::record_tree_root(catalog::IndexDescriptor& descriptor, uint32_t root) {
  if (descriptor.tree->root == root) return {};
  descriptor.tree->root = root;
  return write_index_descriptor(descriptor);
}

Result<void> Database::put_index_entry(catalog::IndexDescriptor& descriptor, std::span<const uint8_t> key,
                                       std::span<const uint8_t> value) {
  if (!descriptor.tree) return gated_put(key, value);
  auto store = begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  PageWalStore& s = **store;
  if (auto r = store::lift(s.write_check()); !r) return r;
  uint32_t root = descriptor.tree->root;
  if (root == 0) {
    auto created = kernel::BTree::create(s.pool(), descriptor.tree->tree_id);
    if (!created) return std::unexpected(tree_write_failure(s, std::move(created.error())));
    root = created->root();
  }
  auto tree = s.tree(descriptor.tree->tree_id, root);
  if (auto r = tree.insert(key, value); !r) return std::unexpected(tree_write_failure(s, std::move(r.error())));
  return record_tree_root(descriptor, tree.root());
}

Result<bool> Database::delete_index_entry(catalog::IndexDescriptor& descriptor, std::span<const uint8_t> key) {
  if (!descriptor.tree) return gated_remove(key);
  auto store = begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  if (descriptor.tree->root == 0) return false;
  PageWalStore& s = **store;
  if (auto r = store::lift(s.write_check()); !r) return std::unexpected(std::move(r.error()));
  auto tree = s.tree(descriptor.tree->tree_id, descriptor.tree->root);
  auto removed = tree.remove(key);
  if (!removed) return std::unexpected(tree_write_failure(s, std::move(removed.error())));
  // Rebalancing may collapse the root: the old one is no page of the tree.
  if (auto r = record_tree_root(descriptor, tree.root()); !r) return std::unexpected(std::move(r.error()));
  return *removed;
}

Result<void> Database::move_index_entry(catalog::IndexDescriptor& descriptor, std::span<const uint8_t> from,
                                        std::span<const uint8_t> to, std::span<const uint8_t> value) {
  if (descriptor.tree && descriptor.tree->root != 0) {
    auto store = begin_store_write();
    if (!store) return std::unexpected(std::move(store.error()));
    PageWalStore& s = **store;
    if (auto r = store::lift(s.write_check()); !r) return r;
    // The move never shadows, splits or rebalances, so the root stays.
    auto moved = s.tree(descriptor.tree->tree_id, descriptor.tree->root).try_move(from, to, value);
    if (!moved) return std::unexpected(tree_write_failure(s, std::move(moved.error())));
    if (*moved) return {};
  }
  if (auto removed = delete_index_entry(descriptor, from); !removed) return std::unexpected(std::move(removed.error()));
  return put_index_entry(descriptor, to, value);
}

Result<std::optional<std::vector<uint8_t>>> Database::index_get(const catalog::IndexDescriptor& descriptor,
                                                                std::span<const uint8_t> key) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  if (!descriptor.tree) return store::lift(store_->get(key));
  if (store_->poisoned()) return std::unexpected(Error::from_kernel(kernel::KernelError::store_poisoned()));
  if (descriptor.tree->root == 0) return std::nullopt;
  return store::lift(store_->tree(descriptor.tree->tree_id, descriptor.tree->root).get(key));
}

Result<std::optional<kernel::ReverseTreeCursor>> Database::index_range(const catalog::IndexDescriptor& descriptor,
                                                                       std::span<const uint8_t> key) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  if (store_->poisoned()) return std::unexpected(Error::from_kernel(kernel::KernelError::store_poisoned()));
  if (descriptor.tree && descriptor.tree->root == 0) return std::nullopt;
  // The kernel's reverse cursor starts strictly below its key; the least key
  // above `key` makes it start at `key` itself.
  std::vector<uint8_t> bound(key.begin(), key.end());
  bound.push_back(0x00);
  auto tree = descriptor.tree ? store_->tree(descriptor.tree->tree_id, descriptor.tree->root)
                              : store_->tree(store::pagewal::PRIMARY_TREE_ID, store_->root());
  auto cursor = store::lift(tree.seek_reverse(bound));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return std::move(*cursor);
}

}  // namespace dravino::engine::database

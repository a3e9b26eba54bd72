#include "core/kernel/leaf_warming.h"

#include "core/kernel/tree_page.h"

namespace dravino::kernel {

namespace {

// The page below `p` on the way to `key`, or none where `p` is not an
// interior page of the tree.
KResult<std::optional<uint32_t>> child_toward(const BTree& tree, uint32_t p, std::span<const uint8_t> key) {
  auto pin = read_checked(tree.pool(), p);
  if (!pin) return std::unexpected(pin.error());
  const uint8_t* b = pin->page().bytes().data();
  if (tree_page::tree_id(b) != tree.tree_id() || tree_page::is_leaf(b)) return std::nullopt;
  auto child = tree_page::child_at(b, tree_page::search_interior(b, key), tree.pool().page_count());
  if (!child) return std::unexpected(child.error());
  return *child;
}

}  // namespace

KResult<void> warm_leaves(const BTree& tree, std::span<const std::vector<uint8_t>> keys) {
  if (keys.size() < 2) return {};
  // Every leaf lies as far below the root as the first key's; a page out of
  // place on another key's way down ends the warming.
  size_t levels = 0;
  for (uint32_t p = tree.root();; ++levels) {
    auto child = child_toward(tree, p, keys.front());
    if (!child) return std::unexpected(child.error());
    if (!*child) break;
    if (levels > tree.pool().page_count()) return {};
    p = **child;
  }
  for (const auto& key : keys.subspan(1)) {
    uint32_t p = tree.root();
    for (size_t level = 0; level < levels; ++level) {
      auto child = child_toward(tree, p, key);
      if (!child) return std::unexpected(child.error());
      if (!*child) return {};
      p = **child;
    }
    auto leaf = tree.pool().read_pin(p);
    if (!leaf) return std::unexpected(leaf.error());
    const uint8_t* bytes = leaf->page().bytes().data();
    for (size_t at = 0; at < PAGE_SIZE; at += 64) __builtin_prefetch(bytes + at);
  }
  return {};
}

}  // namespace dravino::kernel

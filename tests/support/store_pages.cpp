/*
 * Gathers the numbers of the pages reached from the primary tree, then from each tree that an
 * index descriptor names, in one set, and follows the free chain against that same set. Since the
 * set is shared, a page reached by two routes shows up as a failed insert, and the last sweep over
 * the page numbers finds a page that no route reached. The first fault ends the check and comes
 * back as text.
 */
#include "support/store_pages.h"

#include <set>

#include <fmt/format.h>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "support/tree_fixture.h"

namespace dravino::testing {

using namespace engine::catalog;
using engine::store::pagewal::walk_prefix;

std::string check_page_accounting(engine::store::pagewal::PageWalStore& store) {
  kernel::BufferPool& pool = store.pool();
  std::set<uint32_t> seen;
  auto shape = walk_tree(pool, store.root(), engine::store::pagewal::PRIMARY_TREE_ID, seen);
  if (!shape.error.empty()) return "primary tree: " + shape.error;
  std::vector<uint64_t> indexes;
  const uint8_t owner_tag[] = {tag::INDEX_OWNER};
  auto owners = walk_prefix(store, owner_tag, [&](const kernel::EntryView& entry) -> engine::Result<void> {
    // Position 1 steps over the one-byte owner tag, so the integer decoded next is the index id.
    size_t position = 1;
    auto id = engine::store::decode_integer_key(entry.key, position);
    if (!id) return std::unexpected(std::move(id.error()));
    indexes.push_back(*id);
    return {};
  });
  if (!owners) return owners.error().display();
  for (const uint64_t id : indexes) {
    auto descriptor = load_index_descriptor(store, id);
    if (!descriptor) return descriptor.error().display();
    if (!descriptor->tree || descriptor->tree->root == 0) continue;
    shape = walk_tree(pool, descriptor->tree->root, descriptor->tree->tree_id, seen);
    if (!shape.error.empty()) return fmt::format("tree of index {}: {}", id, shape.error);
  }
  uint32_t next = store.shared()->lock()->free_head;
  while (next != 0) {
    // This also ends a chain that loops back on itself, as its second visit to a page fails to
    // insert.
    if (!seen.insert(next).second) return fmt::format("free page {} is also reached elsewhere", next);
    auto pin = pool.read_pin(next);
    if (!pin) return pin.error().display();
    const kernel::PageView page = pin->page();
    if (page.raw_kind() != uint16_t(kernel::PageKind::Unassigned) || page.entry_count() != 1 ||
        page.slot(0).size() != 4) {
      return fmt::format("page {} on the free chain is not a free page", next);
    }
    // The single four-byte slot of a free page holds the number of the next one, and 0 ends the
    // chain.
    next = kernel::load_u32(page.slot(0).data());
  }
  for (uint32_t p = 2; p < pool.page_count(); ++p) {
    if (!seen.contains(p)) return fmt::format("page {} is neither in a tree nor on the free chain", p);
  }
  return {};
}

}  // namespace dravino::testing

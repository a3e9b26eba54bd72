#include "core/kernel/btree.h"

#include "core/kernel/fault.h"
#include "core/kernel/key_order.h"
#include "core/kernel/tree_page.h"

namespace dravino::kernel {

KResult<PageView> check_frame(BufferPool& pool, uint32_t frame, uint32_t page_no) {
  PageView page(pool.frame_page(frame));
  if (pool.frame_checked(frame)) {
    if (auto ok = Page::verify_header(page, page_no); !ok) return std::unexpected(ok.error());
    return page;
  }
  if (auto ok = Page::verify(page.bytes(), page_no, false); !ok) return std::unexpected(ok.error());
  if (auto ok = verify_tree_records(page.bytes().data()); !ok) return std::unexpected(ok.error());
  pool.set_frame_checked(frame);
  return page;
}

void check_pinned(BufferPool& pool, KResult<ReadPin>& pin, uint32_t page_no) {
  if (auto page = check_frame(pool, pin->frame(), page_no); !page) pin = std::unexpected(page.error());
}

KResult<BTree> BTree::create(BufferPool& pool, uint16_t tree_id, TreeAccel accel) {
  auto pin = pool.allocate_page();
  if (!pin) return std::unexpected(pin.error());
  check(pin->page_no() != 0, "page 0 is reserved for the superblock");
  Page::init(pin->page().bytes(), PageKind::Leaf, tree_id, pin->page_no());
  uint32_t root = pin->page_no();
  pin->release();
  return BTree(pool, root, tree_id, accel);
}

// Descends from the root to the leaf that covers `key` and returns it pinned
// for reading. Records each interior step in `steps` (page and child index)
// or `pages`, and the leaf's key range in `bounds`, when asked. A sound tree
// is never deeper than its file has pages, so a deeper descent means the
// child pointers loop.
KResult<ReadPin> BTree::descend(std::span<const uint8_t> key, PagePath<PathStep>* steps,
                                PagePath<uint32_t>* pages, KeyBounds* bounds) {
  uint32_t p = root_;
  const uint32_t limit = pool_->page_count();
  for (uint32_t depth = 0;; ++depth) {
    auto pin = read_checked(*pool_, p);
    if (!pin) return std::unexpected(pin.error());
    const PageView page = pin->page();
    const uint8_t* b = page.bytes().data();
    if (tree_page::tree_id(b) != tree_id_) return corrupt_page(p, "page belongs to another tree");
    if (tree_page::is_leaf(b)) return std::move(*pin);
    if (depth >= limit) return corrupt_page(p, "tree descent is deeper than the file has pages");
    size_t t = tree_page::search_interior(b, key);
    auto child = tree_page::child_at(b, t, limit);
    if (!child) return std::unexpected(child.error());
    if (bounds != nullptr) {
      if (t > 0 && !bounds->low.assign(tree_page::interior_key(b, t - 1))) bounds->cacheable = false;
      if (t < tree_page::count(b) && !bounds->high.assign(tree_page::interior_key(b, t))) bounds->cacheable = false;
    }
    if (steps != nullptr) steps->push_back(PathStep{p, static_cast<uint32_t>(t)});
    if (pages != nullptr) pages->push_back(p);
    p = *child;
  }
}

KResult<std::optional<std::vector<uint8_t>>> BTree::get(std::span<const uint8_t> key, bool remember) {
  // A remembered leaf range that admits the key names the leaf without a
  // descent (an UPDATE pass reads each row just beside the one it wrote),
  // once the leaf passes the checks the cached insert makes: a leaf of this
  // tree, not frozen, with the right neighbour it had when recorded.
  std::optional<ReadPin> cached;
  size_t cached_entry = 0;
  LeafRangeCache* cache = accel_.cache;
  if (const auto hit = cache != nullptr && cache->enabled() && !key.empty() ? cache->lookup(tree_id_, key)
                                                                            : std::nullopt) {
    const uint32_t page_no = cache->entry(*hit).page;
    const uint32_t right = cache->entry(*hit).right;
    if (!pool_->is_frozen(page_no)) {
      auto pin = read_checked(*pool_, page_no);
      if (!pin) return std::unexpected(pin.error());
      const uint8_t* b = pin->page().bytes().data();
      if (tree_page::is_leaf(b) && tree_page::tree_id(b) == tree_id_ && tree_page::link(b) == right &&
          tree_page::count(b) > 0) {
        cached = std::move(*pin);
        cached_entry = *hit;
      }
    }
    if (!cached) cache->invalidate(tree_id_, page_no);
  }
  const bool from_cache = cached.has_value();
  const bool recorded = remember && !from_cache && cache != nullptr && cache->enabled() && !key.empty();
  KeyBounds bounds;
  auto leaf =
      from_cache ? KResult<ReadPin>(std::move(*cached)) : descend(key, nullptr, nullptr, recorded ? &bounds : nullptr);
  if (!leaf) return std::unexpected(leaf.error());
  const uint8_t* b = leaf->page().bytes().data();
  size_t s = tree_page::search_leaf(b, key);
  // The write of the key that follows a remembering read tries its slot
  // where the read found it.
  if (recorded) {
    cache->record(tree_id_, key, tree_page::page_no(b), tree_page::link(b), bounds, static_cast<uint16_t>(s));
  } else if (remember && from_cache) {
    cache->set_next_slot(cached_entry, static_cast<uint16_t>(s));
  }
  if (s == tree_page::count(b)) return std::nullopt;
  LeafEntry e = LeafRecord::decode(tree_page::record(b, s));
  if (!keys_equal(e.key, key)) return std::nullopt;
  if (!e.overflow) return std::vector<uint8_t>(e.value.begin(), e.value.end());
  uint8_t ref[kOverflowRefSize];
  std::copy(e.value.begin(), e.value.end(), ref);
  leaf->release();
  auto value = read_value(*pool_, ref);
  if (!value) return std::unexpected(value.error());
  return std::move(*value);
}

KResult<LeafPath> BTree::find_leaf(std::span<const uint8_t> key) {
  PagePath<uint32_t> pages;
  auto leaf = descend(key, nullptr, &pages);
  if (!leaf) return std::unexpected(leaf.error());
  LeafPath out;
  out.leaf = tree_page::page_no(leaf->page().bytes().data());
  for (size_t i = 0; i < pages.size(); ++i) out.interiors.push_back(pages[i]);
  return out;
}

// The leaf covering `key` with the interior steps above it and the key's
// lower-bound slot: where both cursors start.
KResult<BTree::CursorStart> BTree::cursor_start(std::span<const uint8_t> key) {
  CursorStart start;
  auto leaf = descend(key, &start.steps, nullptr);
  if (!leaf) return std::unexpected(leaf.error());
  const uint8_t* b = leaf->page().bytes().data();
  start.slot = static_cast<uint32_t>(tree_page::search_leaf(b, key));
  start.leaf = tree_page::page_no(b);
  return start;
}

KResult<TreeCursor> BTree::seek(std::span<const uint8_t> key) {
  auto start = cursor_start(key);
  if (!start) return std::unexpected(start.error());
  return TreeCursor(*pool_, std::move(start->steps), start->leaf, start->slot, tree_id_);
}

KResult<ReverseTreeCursor> BTree::seek_reverse(std::span<const uint8_t> key) {
  auto start = cursor_start(key);
  if (!start) return std::unexpected(start.error());
  return ReverseTreeCursor(*pool_, std::move(start->steps), start->leaf, start->slot, tree_id_);
}

uint64_t BTree::retire_stamp_of(uint32_t page_no, const uint8_t* page) const {
  return pool_->is_frozen(page_no) ? tree_page::stamp(page) : pool_->current_stamp();
}

KResult<void> BTree::retire_all(std::span<const RetiredPage> pages) {
  for (const RetiredPage& r : pages) {
    if (auto ok = pool_->retire_page(r.page_no, r.stamp); !ok) return ok;
  }
  return {};
}

void BTree::invalidate_hint() {
  if (accel_.hint != nullptr) accel_.hint->invalidate();
}

void BTree::forget_cached(uint32_t page_no) {
  if (accel_.cache != nullptr) accel_.cache->invalidate(tree_id_, page_no);
}

KResult<uint32_t> BTree::shadow_page(uint32_t page_no) {
  std::array<uint8_t, PAGE_SIZE> copy;
  {
    auto pin = pool_->read_pin(page_no);
    if (!pin) return std::unexpected(pin.error());
    auto bytes = pin->page().bytes();
    std::copy(bytes.begin(), bytes.end(), copy.begin());
  }
  auto fresh = pool_->allocate_page();
  if (!fresh) return std::unexpected(fresh.error());
  uint8_t* frame = fresh->page().bytes().data();
  std::copy(copy.begin(), copy.end(), frame);
  tree_page::set_page_no(frame, fresh->page_no());
  tree_page::clear_stamp(frame);
  if (auto ok = pool_->retire_page(page_no, tree_page::stamp(copy.data())); !ok) {
    return std::unexpected(ok.error());
  }
  // A cached range must never name a page given up by the tree.
  forget_cached(page_no);
  return fresh->page_no();
}

KResult<void> BTree::repoint_child(uint32_t parent_no, size_t t, uint32_t child) {
  auto parent = pool_->get_mut(parent_no);
  if (!parent) return std::unexpected(parent.error());
  auto checked = checked_frame(*pool_, parent->frame(), parent_no);
  if (!checked) return std::unexpected(checked.error());
  Page writable = parent->page();
  uint8_t* w = writable.bytes().data();
  if (t == 0) {
    if (!tree_page::is_interior(w)) return corrupt_page(parent_no, "child patch reached a non-interior page");
    writable.set_link(child);
  } else {
    if (!tree_page::is_interior(w) || tree_page::count(w) < t) {
      return corrupt_page(parent_no, "child patch slot is out of bounds");
    }
    SlotExtent e = writable.slot_extent(t - 1);
    InteriorRecord::set_child({w + e.offset, e.length}, child);
  }
  writable.set_stamp(0);
  return {};
}

}  // namespace dravino::kernel

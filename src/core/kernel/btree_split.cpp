// Placing a record in a leaf that cannot take it: an append split after an
// ascending run, else a redistribution over the leaf and its siblings that
// adds no page, else a balanced two-way split, else a three-way split. All
// reading, cutting and building happens in the thread's SplitWorkspace; the
// pool's frames are written once the new images exist.
#include <algorithm>
#include <cstring>

#include "core/kernel/btree.h"
#include "core/kernel/btree_workspace.h"
#include "core/kernel/tree_page.h"

namespace dravino::kernel {

namespace {

void copy_page(const uint8_t* from, uint8_t* to) { std::memcpy(to, from, PAGE_SIZE); }

std::span<const RecordRef> slice(const std::vector<RecordRef>& refs, size_t from, size_t to) {
  return std::span<const RecordRef>(refs).subspan(from, to - from);
}

}  // namespace

KResult<void> BTree::split_insert(WritePin leaf, PagePath<uint32_t> path, const KeyBounds& bounds,
                                  std::span<const uint8_t> key, std::span<const uint8_t> record,
                                  size_t slot) {
  const uint32_t leaf_no = leaf.page_no();
  forget_cached(leaf_no);
  WorkspaceLease ws;
  auto checked = checked_frame(*pool_, leaf.frame(), leaf_no);
  if (!checked) return std::unexpected(checked.error());
  copy_page(checked->bytes().data(), ws->leaf.data());
  const uint32_t right = tree_page::link(ws->leaf.data());
  const size_t old_count = tree_page::count(ws->leaf.data());
  page_refs(ws->leaf.data(), ws->leaf_refs);
  ws->leaf_refs.insert(ws->leaf_refs.begin() + static_cast<std::ptrdiff_t>(slot), record);

  if (slot == old_count) {
    bool append = right == 0;
    if (!append) {
      auto ends = ends_first_byte_run(path, leaf_no, right, key);
      if (!ends) return std::unexpected(ends.error());
      append = *ends;
    }
    if (append) return split_leaf(*ws, std::move(leaf), path, bounds, key, slot, slot);
  }
  if (!path.empty()) {
    auto done = redistribute_leaf(*ws, leaf, path, right, key);
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
  SplitWorkspace::measure(ws->leaf_refs, ws->sizes);
  if (auto k = choose_two_way_cut(ws->sizes)) {
    return split_leaf(*ws, std::move(leaf), path, bounds, key, slot, *k);
  }
  if (next_fit_cuts(ws->sizes, ws->cuts) != 3) return std::unexpected(KernelError::too_large());
  return split_leaf_three(*ws, std::move(leaf), path, bounds, key, slot);
}

KResult<bool> BTree::ends_first_byte_run(const PagePath<uint32_t>& path, uint32_t leaf,
                                         uint32_t right, std::span<const uint8_t> key) {
  if (key.empty()) return false;
  const uint8_t first = key[0];
  auto differs = [first](std::span<const uint8_t> k) { return k.empty() || k[0] != first; };
  if (!path.empty()) {
    const uint32_t parent_no = path.back();
    auto pin = read_checked(*pool_, parent_no);
    if (!pin) return std::unexpected(pin.error());
    const PageView page = pin->page();
    const uint8_t* b = page.bytes().data();
    if (tree_page::is_interior(b) && tree_page::tree_id(b) == tree_id_) {
      std::optional<size_t> next;
      if (tree_page::link(b) == leaf) {
        next = 0;
      } else if (auto at = tree_page::find_child(b, 0, leaf)) {
        next = *at + 1;
      }
      if (next && *next < tree_page::count(b)) return differs(tree_page::interior_key(b, *next));
    }
  }
  auto pin = read_checked(*pool_, right);
  if (!pin) return std::unexpected(pin.error());
  const PageView page = pin->page();
  const uint8_t* b = page.bytes().data();
  if (tree_page::is_leaf(b) && tree_page::tree_id(b) == tree_id_ && tree_page::count(b) > 0) {
    return differs(tree_page::leaf_key(b, 0));
  }
  return false;
}

// Spreads the leaf's records (the new one included) over the leaf and one or
// two siblings under the same parent, when they fit in as many pages and the
// parent takes the new separators. True when done; false leaves every page
// as it was, except frozen siblings already shadowed.
//
// Only what changes is written: a sibling that keeps exactly its records
// keeps its image, and the parent has its window separators replaced where
// it lies. A frozen sibling renumbers its page, and then every page of the
// window and the parent are rebuilt.
KResult<bool> BTree::redistribute_leaf(SplitWorkspace& ws, WritePin& leaf, const PagePath<uint32_t>& path,
                                       uint32_t right, std::span<const uint8_t> key) {
  const uint32_t leaf_no = leaf.page_no();
  const uint32_t parent_no = path.back();
  {
    auto pin = read_checked(*pool_, parent_no);
    if (!pin) return std::unexpected(pin.error());
    const PageView page = pin->page();
    const uint8_t* b = page.bytes().data();
    if (!tree_page::is_interior(b) || tree_page::tree_id(b) != tree_id_) {
      return corrupt_page(parent_no, "redistribution parent identity");
    }
    copy_page(b, ws.parent.data());
  }
  const uint8_t* pb = ws.parent.data();
  const size_t n = size_t{tree_page::count(pb)} + 1;
  auto child = [pb](size_t c) {
    return c == 0 ? tree_page::link(pb) : InteriorRecord::child_of(tree_page::record(pb, c - 1));
  };
  // The descent reached the leaf through the child its key selects; a scan
  // finds it anyway should the parent say otherwise.
  size_t i = tree_page::search_interior(pb, key);
  if (i >= n || child(i) != leaf_no) {
    i = 0;
    while (i < n && child(i) != leaf_no) ++i;
    if (i == n) return corrupt_page(parent_no, "redistribution child missing");
  }

  struct Window {
    size_t start;
    size_t length;
  };
  Window windows[3];
  size_t window_count = 0;
  if (n >= 3) {
    auto start = std::max<std::ptrdiff_t>(0, std::min<std::ptrdiff_t>(std::ptrdiff_t(i) - 1, std::ptrdiff_t(n) - 3));
    windows[window_count++] = {static_cast<size_t>(start), 3};
  }
  if (i + 1 < n) windows[window_count++] = {i, 2};
  if (i > 0) windows[window_count++] = {i - 1, 2};

  for (size_t w = 0; w < window_count; ++w) {
    const Window win = windows[w];
    // Gather the window's records in child order, noting where each page's
    // own records began and the right neighbour each carried.
    ws.window_refs.clear();
    size_t held_from[4];
    uint32_t held_link[3] = {};
    uint32_t pages_of[3];
    size_t copies = 0;
    bool usable = true;
    bool renumbered = false;
    for (size_t c = 0; c < win.length && usable; ++c) {
      held_from[c] = ws.window_refs.size();
      const uint32_t page_no = pages_of[c] = child(win.start + c);
      if (page_no == leaf_no) {
        ws.window_refs.insert(ws.window_refs.end(), ws.leaf_refs.begin(), ws.leaf_refs.end());
        held_link[c] = right;
        continue;
      }
      auto pin = read_checked(*pool_, page_no);
      if (!pin) return std::unexpected(pin.error());
      const PageView page = pin->page();
      const uint8_t* b = page.bytes().data();
      if (tree_page::tree_id(b) != tree_id_) return corrupt_page(page_no, "redistribution sibling identity");
      if (!tree_page::is_leaf(b)) {
        usable = false;
        break;
      }
      uint8_t* copy = ws.sibling_page(copies++).data();
      copy_page(b, copy);
      append_page_refs(copy, ws.window_refs);
      held_link[c] = tree_page::link(copy);
      renumbered = renumbered || pool_->is_frozen(page_no);
    }
    if (!usable) continue;
    held_from[win.length] = ws.window_refs.size();
    // More bytes than the window's pages hold need another page: no cut.
    if (SplitWorkspace::measure(ws.window_refs, ws.sizes) > win.length * uint64_t{kPageRecordBytes}) continue;
    if (!choose_cuts(ws.sizes, win.length, ws.cut, ws.cuts) || ws.cuts.size() - 1 > win.length) continue;
    const size_t pages = ws.cuts.size() - 1;
    auto separator_key = [&](size_t j) { return LeafRecord::key_of(ws.window_refs[ws.cuts[j]]); };

    if (renumbered) {
      auto done = rebuild_window(ws, leaf, parent_no, win.start, pages, held_link[win.length - 1]);
      if (!done || !*done) return done;
      return true;
    }
    // The parent's records but the window's separators stay as they are: the
    // trial is on its size alone.
    uint64_t parent_bytes = tree_page::used_bytes(pb);
    for (size_t j = 1; j < pages; ++j) {
      parent_bytes += separator_key(j).size();
      parent_bytes -= InteriorRecord::key_of(tree_page::record(pb, win.start + j - 1)).size();
    }
    if (parent_bytes > kPageRecordBytes) continue;

    auto link_of = [&](size_t j) { return j + 1 < pages ? pages_of[j + 1] : held_link[win.length - 1]; };
    auto keeps_image = [&](size_t j) {
      return pages_of[j] != leaf_no && ws.cuts[j] == held_from[j] && ws.cuts[j + 1] == held_from[j + 1] &&
             held_link[j] == link_of(j);
    };
    WritePin pins[3];
    for (size_t j = 0; j < pages; ++j) {
      if (pages_of[j] == leaf_no || keeps_image(j)) continue;
      auto pin = pool_->get_mut(pages_of[j]);
      if (!pin) return std::unexpected(pin.error());
      pins[j] = std::move(*pin);
    }
    auto parent = pool_->get_mut(parent_no);
    if (!parent) return std::unexpected(parent.error());
    for (size_t j = 0; j < pages; ++j) {
      // A kept page's bounds may move with a separator all the same.
      forget_cached(pages_of[j]);
      if (keeps_image(j)) continue;
      Page frame = pages_of[j] == leaf_no ? leaf.page() : pins[j].page();
      auto built = tree_page::build(frame.bytes(), PageKind::Leaf, tree_id_, pages_of[j],
                                    slice(ws.window_refs, ws.cuts[j], ws.cuts[j + 1]), link_of(j));
      if (!built) return std::unexpected(built.error());
    }
    // A separator of its old length is overwritten; the others leave
    // (from the last) before their replacements come in (from the first), so
    // the page never holds more than the trial allowed.
    Page page = parent->page();
    ws.separators_used = 0;
    RecordRef replacements[3];
    size_t replacement_bytes = 0;
    for (size_t j = pages; j-- > 1;) {
      const size_t slot = win.start + j - 1;
      SlotExtent e = page.slot_extent(slot);
      std::span<uint8_t> old(page.bytes().data() + e.offset, e.length);
      auto new_key = separator_key(j);
      if (InteriorRecord::key_of(old).size() == new_key.size()) {
        InteriorRecord::set_key(old, new_key);
        continue;
      }
      replacements[j] = ws.write_separator(new_key, InteriorRecord::child_of(old));
      replacement_bytes += replacements[j].size() + PAGE_SLOT_SIZE;
      page.remove_slot(slot);
    }
    if (page.free_space() < replacement_bytes) page.compact();
    for (size_t j = 1; j < pages; ++j) {
      if (replacements[j].empty()) continue;
      auto ok = page.insert_record(win.start + j - 1, replacements[j]);
      if (!ok) return std::unexpected(ok.error());
    }
    page.set_stamp(0);
    invalidate_hint();
    parent->release();
    for (WritePin& pin : pins) pin.release();
    leaf.release();
    return true;
  }
  return false;
}

// The redistribution over a window holding frozen siblings: they are
// shadowed, and every page of the window and the parent are rebuilt with the
// new numbers. False, with nothing shadowed yet, when the parent would not
// hold the new separators.
KResult<bool> BTree::rebuild_window(SplitWorkspace& ws, WritePin& leaf, uint32_t parent_no, size_t start,
                                    size_t pages, uint32_t last_right) {
  const uint32_t leaf_no = leaf.page_no();
  page_children(ws.parent.data(), ws.children);
  page_refs(ws.parent.data(), ws.parent_refs);
  auto rewrite_parent = [&](const std::vector<uint32_t>& children) {
    ws.separators_used = 0;
    ws.parent_new.assign(ws.parent_refs.begin(), ws.parent_refs.end());
    for (size_t j = 1; j < pages; ++j) {
      auto first_key = LeafRecord::key_of(ws.window_refs[ws.cuts[j]]);
      ws.parent_new[start + j - 1] = ws.write_separator(first_key, children[start + j]);
    }
    if (start > 0) {
      auto own_key = InteriorRecord::key_of(ws.parent_refs[start - 1]);
      ws.parent_new[start - 1] = ws.write_separator(own_key, children[start]);
    }
  };
  // The parent's size does not depend on the child numbers, so it is tried
  // before any shadowing.
  rewrite_parent(ws.children);
  if (!tree_page::fits_page(ws.parent_new)) return false;

  ws.children_new.assign(ws.children.begin(), ws.children.end());
  for (size_t c = start; c < start + pages; ++c) {
    if (ws.children[c] == leaf_no || !pool_->is_frozen(ws.children[c])) continue;
    auto shadow = shadow_page(ws.children[c]);
    if (!shadow) return std::unexpected(shadow.error());
    ws.children_new[c] = *shadow;
  }
  rewrite_parent(ws.children_new);
  for (size_t j = 0; j < pages; ++j) {
    uint32_t link = j + 1 < pages ? ws.children_new[start + j + 1] : last_right;
    auto built = tree_page::build(ws.build_page(j), PageKind::Leaf, tree_id_, ws.children_new[start + j],
                                  slice(ws.window_refs, ws.cuts[j], ws.cuts[j + 1]), link);
    if (!built) return std::unexpected(built.error());
  }
  auto built = tree_page::build(ws.build_page(3), PageKind::Interior, tree_id_, parent_no, ws.parent_new,
                                ws.children_new[0]);
  if (!built) return std::unexpected(built.error());

  WritePin pins[3];
  for (size_t j = 0; j < pages; ++j) {
    const uint32_t page_no = ws.children_new[start + j];
    if (page_no == leaf_no) continue;
    auto pin = pool_->get_mut(page_no);
    if (!pin) return std::unexpected(pin.error());
    pins[j] = std::move(*pin);
  }
  auto parent = pool_->get_mut(parent_no);
  if (!parent) return std::unexpected(parent.error());
  for (size_t j = 0; j < pages; ++j) {
    const uint32_t page_no = ws.children_new[start + j];
    uint8_t* frame = page_no == leaf_no ? leaf.page().bytes().data() : pins[j].page().bytes().data();
    copy_page(ws.build_page(j).data(), frame);
    forget_cached(page_no);
  }
  copy_page(ws.build_page(3).data(), parent->page().bytes().data());
  invalidate_hint();
  parent->release();
  for (WritePin& pin : pins) pin.release();
  leaf.release();
  return true;
}

KResult<void> BTree::split_leaf(SplitWorkspace& ws, WritePin leaf, PagePath<uint32_t>& path,
                                const KeyBounds& bounds, std::span<const uint8_t> key, size_t slot,
                                size_t cut) {
  const uint32_t leaf_no = leaf.page_no();
  const uint32_t right = tree_page::link(ws.leaf.data());
  const size_t n = ws.leaf_refs.size();
  auto fresh = pool_->allocate_page();
  if (!fresh) return std::unexpected(fresh.error());
  const uint32_t new_no = fresh->page_no();
  auto built = tree_page::build(ws.build_page(0), PageKind::Leaf, tree_id_, new_no,
                                slice(ws.leaf_refs, cut, n), right);
  if (!built) return std::unexpected(built.error());
  copy_page(ws.build_page(0).data(), fresh->page().bytes().data());
  fresh->release();
  built = tree_page::build(ws.build_page(1), PageKind::Leaf, tree_id_, leaf_no,
                           slice(ws.leaf_refs, 0, cut), new_no);
  if (!built) return std::unexpected(built.error());
  copy_page(ws.build_page(1).data(), leaf.page().bytes().data());
  leaf.release();
  if (right == 0 && accel_.hint != nullptr) accel_.hint->set(new_no);

  auto separator = LeafRecord::key_of(ws.leaf_refs[cut]);
  if (auto ok = insert_separator(path, separator, new_no); !ok) return ok;
  if (accel_.cache != nullptr) {
    using Side = LeafRangeCache::SplitSide;
    if (slot < cut) {
      accel_.cache->record_split_page(tree_id_, key, bounds, leaf_no, new_no, Side::Left, separator);
    } else {
      accel_.cache->record_split_page(tree_id_, key, bounds, new_no, right, Side::Right, separator);
    }
  }
  return {};
}

KResult<void> BTree::split_leaf_three(SplitWorkspace& ws, WritePin leaf, PagePath<uint32_t>& path,
                                      const KeyBounds& bounds, std::span<const uint8_t> key, size_t slot) {
  const uint32_t leaf_no = leaf.page_no();
  const uint32_t right = tree_page::link(ws.leaf.data());
  const size_t n = ws.leaf_refs.size();
  const size_t c1 = ws.cuts[1];
  const size_t c2 = ws.cuts[2];
  auto first = pool_->allocate_page();
  if (!first) return std::unexpected(first.error());
  auto second = pool_->allocate_page();
  if (!second) return std::unexpected(second.error());
  const uint32_t m1 = first->page_no();
  const uint32_t m2 = second->page_no();
  struct Part {
    uint32_t page_no;
    size_t from;
    size_t to;
    uint32_t link;
  };
  const Part parts[3] = {{leaf_no, 0, c1, m1}, {m1, c1, c2, m2}, {m2, c2, n, right}};
  for (size_t j = 0; j < 3; ++j) {
    auto built = tree_page::build(ws.build_page(j), PageKind::Leaf, tree_id_, parts[j].page_no,
                                  slice(ws.leaf_refs, parts[j].from, parts[j].to), parts[j].link);
    if (!built) return std::unexpected(built.error());
  }
  copy_page(ws.build_page(1).data(), first->page().bytes().data());
  copy_page(ws.build_page(2).data(), second->page().bytes().data());
  copy_page(ws.build_page(0).data(), leaf.page().bytes().data());
  first->release();
  second->release();
  leaf.release();
  invalidate_hint();

  auto sep1 = LeafRecord::key_of(ws.leaf_refs[c1]);
  auto sep2 = LeafRecord::key_of(ws.leaf_refs[c2]);
  if (auto ok = insert_separator(path, sep1, m1); !ok) return ok;
  // The first separator may have split interior pages: find M1's path anew.
  auto descent = descend_for_write(sep2);
  if (!descent) return std::unexpected(descent.error());
  descent->leaf.release();
  if (auto ok = insert_separator(descent->path, sep2, m2); !ok) return ok;
  if (right == 0 && accel_.hint != nullptr) accel_.hint->set(m2);
  if (accel_.cache != nullptr) {
    using Side = LeafRangeCache::SplitSide;
    if (slot < c1) {
      accel_.cache->record_split_page(tree_id_, key, bounds, leaf_no, m1, Side::Left, sep1);
    } else if (slot < c2) {
      accel_.cache->record_split_page(tree_id_, key, bounds, m1, m2, Side::Middle, sep1, sep2);
    } else {
      accel_.cache->record_split_page(tree_id_, key, bounds, m2, right, Side::Right, sep2);
    }
  }
  return {};
}

}  // namespace dravino::kernel

// Insert: building the record (sending a large value to an overflow chain),
// the two fast paths that skip the descent (the leaf-range cache and the
// append hint), the descent for writing that shadows frozen pages, and the
// placing of the record in its leaf.
#include <cstring>

#include "core/kernel/btree.h"
#include "core/kernel/fault.h"
#include "core/kernel/key_order.h"
#include "core/kernel/tree_page.h"

namespace dravino::kernel {

namespace {

// A replace writes over the old record when that one holds its value inline
// (no overflow chain to retire) and is at least as long as the new one.
bool fits_in_place(std::span<const uint8_t> old_record, std::span<const uint8_t> record) {
  return !LeafRecord::has_overflow(old_record) && record.size() <= old_record.size();
}

// The slot search_leaf gives `key`, and whether that slot holds `key`.
struct LeafSlot {
  size_t slot = 0;
  bool holds = false;
};

LeafSlot search_leaf_settled(const uint8_t* b, size_t n, std::span<const uint8_t> key) {
  const size_t s = tree_page::search_leaf(b, key);
  return {s, s < n && keys_equal(tree_page::leaf_key(b, s), key)};
}

// The order of `a` against `b`. Keys of one length, as a collection's row
// keys mostly are, compare as memcmp orders their bytes, and one call
// settles both order and equality.
int compare_near(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return compare_keys(a, b);
  return a.empty() ? 0 : std::memcmp(a.data(), b.data(), a.size());
}

// search_leaf's slot for `key`, tried first at `guess`: a slot whose left
// neighbour's key is below `key` and whose own is not is the first at or
// above it, and two comparisons settle that; one settles a slot holding
// `key` itself, as a leaf's keys are distinct and ascending (a pass
// rewriting rows in key order finds each at the slot after the last). The
// comparison that finds the slot also tells whether it holds `key`, so a
// replace needs no second one.
LeafSlot search_leaf_from(const uint8_t* b, size_t n, std::span<const uint8_t> key, size_t guess) {
  if (guess > n) return search_leaf_settled(b, n, key);
  if (guess < n) {
    const int c = compare_near(key, tree_page::leaf_key(b, guess));
    if (c == 0) return {guess, true};
    if (c > 0) return search_leaf_settled(b, n, key);
  }
  // `key` lies below the key at `guess` (or `guess` is the end): the slot
  // cannot hold it, and the one before holds it when it was the key last
  // written there (a counter record rewritten at every commit).
  if (guess == 0) return {guess, false};
  const int c = compare_near(tree_page::leaf_key(b, guess - 1), key);
  if (c < 0) return {guess, false};
  if (c == 0) return {guess - 1, true};
  return search_leaf_settled(b, n, key);
}

}  // namespace

KResult<void> BTree::insert(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  uint8_t buffer[kMaxLeafRecord];
  size_t length;
  if (!LeafRecord::overflows(key.size(), value.size())) {
    length = LeafRecord::encode(buffer, key, value, pool_->compact_records());
  } else {
    // Checked before any chain page is written, so a key too long to sit
    // beside an OverflowRef costs nothing.
    if (key.size() > kMaxOverflowKey) return std::unexpected(KernelError::too_large());
    auto written = write_overflow(value, key, buffer);
    if (!written) return std::unexpected(written.error());
    length = *written;
  }
  std::span<const uint8_t> record(buffer, length);

  if (accel_.cache != nullptr && accel_.cache->enabled() && !key.empty()) {
    auto done = try_cache_insert(key, record);
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
  if (accel_.hint != nullptr && accel_.hint->valid) {
    auto done = try_append(key, record);
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
  auto descent = descend_for_write(key);
  if (!descent) return std::unexpected(descent.error());
  return insert_into_leaf(std::move(*descent), key, record);
}

// The cache path: a remembered leaf whose range holds the key takes the
// record directly when it is still that leaf and has room. A failed check
// drops the entry and lets the insert go on.
KResult<bool> BTree::try_cache_insert(std::span<const uint8_t> key, std::span<const uint8_t> record) {
  LeafRangeCache& cache = *accel_.cache;
  auto hit = cache.lookup(tree_id_, key);
  if (!hit) return false;
  const uint32_t page_no = cache.entry(*hit).page;
  const uint32_t right = cache.entry(*hit).right;
  if (pool_->is_frozen(page_no)) {
    cache.invalidate(tree_id_, page_no);
    return false;
  }
  auto pin = pool_->get_mut(page_no);
  if (!pin) return std::unexpected(pin.error());
  // The leaf a run of writes comes back to: checked whole before, with its
  // header still sound, it is read without a call.
  if (!frame_still_checked(*pool_, pin->frame(), page_no)) {
    if (auto checked = check_frame(*pool_, pin->frame(), page_no); !checked) return std::unexpected(checked.error());
  }
  const PageView page(pool_->frame_page(pin->frame()));
  const uint8_t* b = page.bytes().data();
  const size_t n = tree_page::count(b);
  bool fits = tree_page::is_leaf(b) && tree_page::tree_id(b) == tree_id_ && tree_page::link(b) == right && n > 0;
  const LeafSlot found = fits ? search_leaf_from(b, n, key, cache.entry(*hit).next_slot) : LeafSlot{};
  const size_t s = found.slot;
  const bool replaces = found.holds;
  // A leaf whose holes make the room takes the record here, in a hole or
  // compacted, as the descent's insert would place it in the same leaf: an
  // entry moved within the leaf (a removal, then an insert) would otherwise
  // cost a descent every time.
  Page writable = pin->page();
  bool placed = false;
  bool compacts = false;
  if (replaces) {
    fits = fits_in_place(tree_page::record(b, s), record);
  } else if (fits && page.free_space() < record.size() + PAGE_SLOT_SIZE) {
    placed = writable.insert_into_hole(s, record);
    compacts = !placed && PAGE_SIZE - PAGE_HEADER_SIZE - tree_page::used_bytes(b) >= record.size() + PAGE_SLOT_SIZE;
    fits = placed || compacts;
  }
  if (!fits) {
    pin->release();
    cache.invalidate(tree_id_, page_no);
    return false;
  }
  cache.count_fast_insert();
  cache.set_next_slot(*hit, static_cast<uint16_t>(s + 1));
  if (compacts) writable.compact();
  if (replaces) {
    // A record of the old one's length goes over its bytes: the slot stays
    // as it was, and the page needs no rewrite of it.
    const std::span<const uint8_t> old = tree_page::record(b, s);
    if (old.size() == record.size()) {
      const auto at = static_cast<size_t>(old.data() - b);
      check(at + old.size() <= PAGE_SIZE, "a leaf's record lies inside its page");
      std::memcpy(writable.bytes().data() + at, record.data(), record.size());
    } else {
      writable.overwrite_record(s, record);
    }
  } else if (!placed) {
    if (auto ok = writable.insert_record(s, record); !ok) return std::unexpected(ok.error());
  }
  writable.set_stamp(0);
  return true;
}

// The append path: the hinted rightmost leaf takes a key above all of its
// keys at its end.
KResult<bool> BTree::try_append(std::span<const uint8_t> key, std::span<const uint8_t> record) {
  AppendHint& hint = *accel_.hint;
  if (accel_.counters != nullptr) ++accel_.counters->attempts;
  if (pool_->is_frozen(hint.page)) {
    hint.invalidate();
    return false;
  }
  auto pin = pool_->get_mut(hint.page);
  if (!pin) return std::unexpected(pin.error());
  auto page = checked_frame(*pool_, pin->frame(), hint.page);
  if (!page) return std::unexpected(page.error());
  const uint8_t* b = page->bytes().data();
  const size_t n = tree_page::count(b);
  if (!tree_page::is_leaf(b) || tree_page::tree_id(b) != tree_id_ || tree_page::link(b) != 0 ||
      page->free_space() < record.size() + PAGE_SLOT_SIZE || n == 0 ||
      compare_keys(key, tree_page::leaf_key(b, n - 1)) <= 0) {
    pin->release();
    hint.invalidate();
    return false;
  }
  if (accel_.counters != nullptr) ++accel_.counters->hits;
  Page writable = pin->page();
  if (auto ok = writable.insert_record(n, record); !ok) return std::unexpected(ok.error());
  writable.set_stamp(0);
  return true;
}

KResult<BTree::WriteDescent> BTree::descend_for_write(std::span<const uint8_t> key) {
  if (pool_->is_frozen(root_)) {
    auto shadow = shadow_page(root_);
    if (!shadow) return std::unexpected(shadow.error());
    root_ = *shadow;
  }
  WriteDescent d;
  const uint32_t limit = pool_->page_count();
  uint32_t p = root_;
  for (uint32_t depth = 0;; ++depth) {
    uint32_t child;
    {
      auto pin = read_checked(*pool_, p);
      if (!pin) return std::unexpected(pin.error());
      const PageView page = pin->page();
      const uint8_t* b = page.bytes().data();
      if (tree_page::tree_id(b) != tree_id_) return corrupt_page(p, "page belongs to another tree");
      if (tree_page::is_leaf(b)) {
        pin->release();
        auto leaf = pool_->get_mut(p);
        if (!leaf) return std::unexpected(leaf.error());
        d.leaf = std::move(*leaf);
        return d;
      }
      if (depth >= limit) return corrupt_page(p, "tree descent is deeper than the file has pages");
      size_t t = tree_page::search_interior(b, key);
      const size_t n = tree_page::count(b);
      if (t > 0 && !d.bounds.low.assign(tree_page::interior_key(b, t - 1))) d.bounds.cacheable = false;
      if (t < n && !d.bounds.high.assign(tree_page::interior_key(b, t))) d.bounds.cacheable = false;
      auto c = tree_page::child_at(b, t, limit);
      if (!c) return std::unexpected(c.error());
      child = *c;
      if (pool_->is_frozen(child)) {
        pin->release();
        auto shadow = shadow_page(child);
        if (!shadow) return std::unexpected(shadow.error());
        if (auto ok = repoint_child(p, t, *shadow); !ok) return std::unexpected(ok.error());
        child = *shadow;
      }
    }
    d.path.push_back(p);
    p = child;
  }
}

KResult<void> BTree::insert_into_leaf(WriteDescent d, std::span<const uint8_t> key,
                                      std::span<const uint8_t> record) {
  const uint32_t leaf_no = d.leaf.page_no();
  auto checked = checked_frame(*pool_, d.leaf.frame(), leaf_no);
  if (!checked) return std::unexpected(checked.error());
  Page page = d.leaf.page();
  const uint8_t* b = page.bytes().data();
  size_t s = tree_page::search_leaf(b, key);
  bool in_place = false;
  if (s < tree_page::count(b) && keys_equal(tree_page::leaf_key(b, s), key)) {
    in_place = fits_in_place(tree_page::record(b, s), record);
    if (!in_place) {
      auto retired = retire_overflow(*pool_, tree_page::record(b, s));
      if (!retired) return std::unexpected(retired.error());
      // The old record stays behind as a hole, compacted only if the new one
      // needs its room.
      page.remove_slot(s);
      page.set_stamp(0);
      if (auto ok = retire_all(*retired); !ok) return ok;
    }
  }
  const bool rightmost = page.link() == 0;
  if (in_place) {
    page.overwrite_record(s, record);
  } else {
    if (page.free_space() >= record.size() + PAGE_SLOT_SIZE) {
      if (auto ok = page.insert_record(s, record); !ok) return ok;
    } else if (!page.insert_into_hole(s, record)) {
      // Compacting helps only a leaf with holes; a full one is rebuilt anyway.
      if (PAGE_SIZE - PAGE_HEADER_SIZE - tree_page::used_bytes(b) < record.size() + PAGE_SLOT_SIZE) {
        return split_insert(std::move(d.leaf), std::move(d.path), d.bounds, key, record, s);
      }
      page.compact();
      page.set_stamp(0);
      if (auto ok = page.insert_record(s, record); !ok) return ok;
    }
  }
  page.set_stamp(0);
  if (rightmost && accel_.hint != nullptr) accel_.hint->set(leaf_no);
  if (accel_.cache != nullptr && d.bounds.supplied) {
    accel_.cache->record(tree_id_, key, leaf_no, page.link(), d.bounds, static_cast<uint16_t>(s + 1));
  }
  return {};
}

}  // namespace dravino::kernel

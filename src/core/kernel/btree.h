// BTree: the per-call handle of one kernel B-tree, a set of pages stamped
// with the tree's id and reachable from its root. Leaves (kind 2) hold leaf
// records sorted by key, interior pages (kind 3) hold separators and child
// pointers; child index 0 is the leftmost child (the link field) and holds
// the keys below record 0, child i those at or above record i - 1. Values too
// large for a leaf go to overflow chains. Many trees share one pool.
//
// The handle borrows the pool and the store's insert accelerators and owns
// nothing; insert and remove may change its root, which the caller stores
// after a successful write. A write that fails after it began changing pages
// leaves the tree in the pool unspecified: the caller must abandon the
// transaction. Every pin taken is released on every path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/kernel/btree_cursor.h"
#include "core/kernel/btree_record.h"
#include "core/kernel/insert_accel.h"
#include "core/kernel/kernel_error.h"
#include "core/kernel/page_path.h"
#include "core/kernel/pool.h"

namespace dravino::kernel {

struct SplitWorkspace;

// The store's accelerators for one tree; each may be absent, and a handle
// without them reads and writes through plain descents.
struct TreeAccel {
  AppendHint* hint = nullptr;
  AppendCounters* counters = nullptr;
  LeafRangeCache* cache = nullptr;
};

// A page given up by a tree, with the stamp to retire it under.
struct RetiredPage {
  uint32_t page_no;
  uint64_t stamp;
};

// The leaf that covers a key and the interior pages above it, root first.
struct LeafPath {
  uint32_t leaf = 0;
  std::vector<uint32_t> interiors;
};

class BTree {
 public:
  BTree(BufferPool& pool, uint32_t root, uint16_t tree_id, TreeAccel accel = {})
      : pool_(&pool), accel_(accel), root_(root), tree_id_(tree_id) {}

  // A new tree: one empty leaf, allocated from the pool.
  static KResult<BTree> create(BufferPool& pool, uint16_t tree_id, TreeAccel accel = {});

  uint32_t root() const { return root_; }
  uint16_t tree_id() const { return tree_id_; }
  BufferPool& pool() const { return *pool_; }

  // The value stored under exactly `key`, or nothing. With `remember`, a
  // descent records its leaf's key range in the store's cache, so that a
  // write of the same key that follows finds the leaf without another.
  KResult<std::optional<std::vector<uint8_t>>> get(std::span<const uint8_t> key, bool remember = false);
  KResult<LeafPath> find_leaf(std::span<const uint8_t> key);
  // A cursor at the first entry at or above `key`.
  KResult<TreeCursor> seek(std::span<const uint8_t> key);
  // A cursor whose first entry is the last one strictly below `key`.
  KResult<ReverseTreeCursor> seek_reverse(std::span<const uint8_t> key);

  // Puts `value` under `key`, replacing an existing value. A key longer than
  // 4036 bytes whose value must overflow is TooLarge before anything is
  // written; an overflowing value above the pool's record allowance is
  // ResourceLimit.
  KResult<void> insert(std::span<const uint8_t> key, std::span<const uint8_t> value);
  // Removes `key` and its value: true when it was present.
  KResult<bool> remove(std::span<const uint8_t> key);
  // Does what remove(from) then insert(to, value) would, leaving every page
  // byte for byte as they leave it, through one look at the leaf the range
  // cache remembers for both keys: true when `from` was there and is moved.
  // False, with no page written, where the pair would need more than that
  // leaf (a rebalance, a split, another leaf, an overflow chain): the caller
  // then removes and inserts.
  KResult<bool> try_move(std::span<const uint8_t> from, std::span<const uint8_t> to, std::span<const uint8_t> value);

  // Reads an overflowed value from the 12 bytes of its OverflowRef.
  static KResult<std::vector<uint8_t>> read_value(BufferPool& pool, std::span<const uint8_t> ref);
  // The pages of a leaf record's overflow chain with their retire stamps, in
  // chain order (none for an inline value). Frees nothing itself.
  static KResult<std::vector<RetiredPage>> retire_overflow(BufferPool& pool,
                                                           std::span<const uint8_t> record);
  // Copies page p to a fresh page number, retires p and returns the copy's
  // number; the caller re-points the parent.
  KResult<uint32_t> shadow_page(uint32_t page_no);

 private:
  // The write-pinned leaf of a descent for writing and what was learnt on
  // the way down.
  struct WriteDescent {
    WritePin leaf;
    PagePath<uint32_t> path;
    KeyBounds bounds;
  };

  struct CursorStart {
    PagePath<PathStep> steps;
    uint32_t leaf = 0;
    uint32_t slot = 0;
  };

  KResult<CursorStart> cursor_start(std::span<const uint8_t> key);
  KResult<ReadPin> descend(std::span<const uint8_t> key, PagePath<PathStep>* steps,
                           PagePath<uint32_t>* pages, KeyBounds* bounds = nullptr);
  KResult<WriteDescent> descend_for_write(std::span<const uint8_t> key);
  // Points child index `t` of interior page `parent_no` at `child`, the
  // shadow of the child it named.
  KResult<void> repoint_child(uint32_t parent_no, size_t t, uint32_t child);
  // Makes a read descent's path writable: shadows its frozen pages top down
  // as descend_for_write would and updates `steps` (and the root) to the
  // copies; the leaf's page number afterwards.
  KResult<uint32_t> shadow_frozen_path(PagePath<PathStep>& steps, uint32_t leaf);
  KResult<size_t> write_overflow(std::span<const uint8_t> value, std::span<const uint8_t> key,
                                 uint8_t* record);
  KResult<bool> try_cache_insert(std::span<const uint8_t> key, std::span<const uint8_t> record);
  KResult<bool> try_append(std::span<const uint8_t> key, std::span<const uint8_t> record);
  KResult<void> insert_into_leaf(WriteDescent d, std::span<const uint8_t> key,
                                 std::span<const uint8_t> record);
  KResult<void> split_insert(WritePin leaf, PagePath<uint32_t> path, const KeyBounds& bounds,
                             std::span<const uint8_t> key, std::span<const uint8_t> record,
                             size_t slot);
  KResult<bool> redistribute_leaf(SplitWorkspace& ws, WritePin& leaf, const PagePath<uint32_t>& path,
                                  uint32_t right, std::span<const uint8_t> key);
  KResult<bool> rebuild_window(SplitWorkspace& ws, WritePin& leaf, uint32_t parent_no, size_t start,
                               size_t pages, uint32_t last_right);
  KResult<void> split_leaf(SplitWorkspace& ws, WritePin leaf, PagePath<uint32_t>& path,
                           const KeyBounds& bounds, std::span<const uint8_t> key, size_t slot, size_t cut);
  KResult<void> split_leaf_three(SplitWorkspace& ws, WritePin leaf, PagePath<uint32_t>& path,
                                 const KeyBounds& bounds, std::span<const uint8_t> key, size_t slot);
  KResult<bool> ends_first_byte_run(const PagePath<uint32_t>& path, uint32_t leaf, uint32_t right,
                                    std::span<const uint8_t> key);
  KResult<void> insert_separator(PagePath<uint32_t>& path, std::span<const uint8_t> key,
                                 uint32_t right);
  KResult<std::optional<bool>> try_cache_remove(std::span<const uint8_t> key);
  KResult<std::optional<uint32_t>> remove_from_leaf(WritePin leaf, size_t slot,
                                                    std::span<const RetiredPage> retired);
  KResult<void> rebalance_after_delete(uint32_t leaf, PagePath<uint32_t>& path);
  KResult<bool> rebalance_pair(SplitWorkspace& ws, uint32_t parent_no, size_t index, bool leaf, bool merge);
  KResult<void> retire_all(std::span<const RetiredPage> pages);
  uint64_t retire_stamp_of(uint32_t page_no, const uint8_t* page) const;
  void invalidate_hint();
  void forget_cached(uint32_t page_no);

  BufferPool* pool_;
  TreeAccel accel_;
  uint32_t root_;
  uint16_t tree_id_;
};

// Whether `frame` was checked whole since its load and its header still
// holds for page `page_no`: its page is then read with no further check.
inline bool frame_still_checked(BufferPool& pool, uint32_t frame, uint32_t page_no) {
  return pool.frame_checked(frame) && Page::header_sound(PageView(pool.frame_page(frame)), page_no);
}
// checked_frame's answer for a frame not checked whole since its load, or
// whose header no longer holds: the full checks, or the header's error.
KResult<PageView> check_frame(BufferPool& pool, uint32_t frame, uint32_t page_no);
// Reads page `page_no` from its pinned frame: the header checks each time,
// the slot and record checks once per load of the page into the frame. A
// frame checked before whose header holds, as most are, is answered inline.
inline KResult<PageView> checked_frame(BufferPool& pool, uint32_t frame, uint32_t page_no) {
  if (frame_still_checked(pool, frame, page_no)) return PageView(pool.frame_page(frame));
  return check_frame(pool, frame, page_no);
}
// Takes the frame `pin` holds for page `page_no` through checked_frame; a
// failure replaces the pin with its error.
void check_pinned(BufferPool& pool, KResult<ReadPin>& pin, uint32_t page_no);
// Pins page `page_no` for reading and takes it through checked_frame. Mostly
// a frame checked whole before, whose header still holds: that answer is
// inline and needs no page view built for checked_frame's result.
inline KResult<ReadPin> read_checked(BufferPool& pool, uint32_t page_no) {
  // Every path returns this one result, so it is built in place rather
  // than moved out and its husk released.
  auto pin = pool.read_pin(page_no);
  if (!pin) return pin;
  const uint32_t frame = pin->frame();
  if (!pool.frame_checked(frame) || !Page::header_sound(PageView(pool.frame_page(frame)), page_no)) {
    check_pinned(pool, pin, page_no);
  }
  return pin;
}

}  // namespace dravino::kernel

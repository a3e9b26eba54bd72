// Cursors over one B-tree. Leaves carry no links a reader follows: a cursor
// keeps the path of interior pages from the root and climbs and descends it
// to reach the next (or previous) leaf. It pins at most one leaf at a time,
// never while it reads an overflow chain, and holds no pin between calls of
// next(). A cursor must not outlive its pool; dropping it releases its pin.
//
// A failed overflow read leaves the cursor on that entry, and a failed step to
// another leaf leaves it on its leaf: the next call tries again, so an error
// never lets a scan skip entries and go on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/kernel/kernel_error.h"
#include "core/kernel/page_path.h"
#include "core/kernel/pool.h"

namespace dravino::kernel {

// An entry handed out as owned bytes.
struct TreeEntry {
  std::vector<uint8_t> key;
  std::vector<uint8_t> value;
};

// An entry as views that stay valid until the cursor moves.
struct EntryView {
  std::span<const uint8_t> key;
  std::span<const uint8_t> value;
};

// One step of a cursor's path: an interior page and the child index taken.
struct PathStep {
  uint32_t page = 0;
  uint32_t child = 0;
};

class TreeCursor {
 public:
  TreeCursor(TreeCursor&&) = default;
  TreeCursor& operator=(TreeCursor&&) = default;

  // The next entry with its value read in full, or nothing at the end.
  KResult<std::optional<TreeEntry>> next();
  // Moves to the first entry at or above `target` (an empty target: stays),
  // reading an overflowed value found there. Never moves backwards.
  KResult<void> skip_to(std::span<const uint8_t> target);
  // The entry the cursor stands on, values in full; nothing at the end.
  KResult<std::optional<EntryView>> peek();
  // The same without positioning first: an overflowed value still in its
  // leaf comes back as its 12 reference bytes.
  KResult<std::optional<EntryView>> current();
  // Steps past the current entry.
  void advance();
  // The entries from the one peek() gives to the end of its leaf, as views
  // valid until the cursor moves: the whole rest of the leaf where none of
  // its values has overflowed, else that one entry. Empty at the end.
  KResult<void> peek_run(std::vector<EntryView>& out);
  // Steps past `count` entries, at most as many as peek_run gave.
  void advance(size_t count);

  // Counters for tests and reports.
  uint32_t leaves_visited() const { return leaves_visited_; }
  uint32_t direct_reads() const { return direct_reads_; }
  uint64_t skip_count() const { return skip_count_; }
  size_t buffered() const { return ring_.size() - ring_head_; }

 private:
  friend class BTree;
  TreeCursor(BufferPool& pool, PagePath<PathStep> path, uint32_t leaf, uint32_t slot,
             uint16_t tree_id);

  // A buffered entry: its key and value live in ring_bytes_.
  struct Buffered {
    uint32_t key_at;
    uint32_t key_len;
    uint32_t value_at;
    uint32_t value_len;
    bool pending;  // the value is an OverflowRef not yet read
  };

  KResult<bool> next_leaf();
  KResult<void> load_pending_front();
  void push_entry(std::span<const uint8_t> key, std::span<const uint8_t> value, bool pending);
  void pop_front();
  EntryView view(const Buffered& b) const;
  KResult<PageView> check_leaf(const ReadPin& pin);

  BufferPool* pool_;
  PagePath<PathStep> path_;
  std::vector<Buffered> ring_;
  size_t ring_head_ = 0;
  std::vector<uint8_t> ring_bytes_;
  uint32_t slot_;
  std::optional<ReadPin> held_;
  uint32_t leaf_entries_ = 0;
  uint64_t skip_count_ = 0;
  uint32_t leaf_page_;
  uint32_t direct_reads_ = 0;
  uint32_t leaves_visited_ = 1;
  uint32_t leaf_limit_;
  uint16_t tree_id_;
  bool ended_ = false;
  bool may_hold_overflow_ = true;
};

class ReverseTreeCursor {
 public:
  ReverseTreeCursor(ReverseTreeCursor&&) = default;
  ReverseTreeCursor& operator=(ReverseTreeCursor&&) = default;

  // The largest entry not yet passed, values in full; nothing at the end.
  KResult<std::optional<EntryView>> current();
  // Steps past it, towards smaller keys.
  void advance();

  uint32_t leaves_visited() const { return leaves_visited_; }

 private:
  friend class BTree;
  ReverseTreeCursor(BufferPool& pool, PagePath<PathStep> path, uint32_t leaf, uint32_t slot,
                    uint16_t tree_id);

  KResult<void> step_to_previous_leaf();

  BufferPool* pool_;
  PagePath<PathStep> path_;
  std::optional<TreeEntry> held_entry_;
  uint32_t slot_;  // entries of the leaf not yet passed; the current one is slot - 1
  std::optional<ReadPin> held_;
  uint32_t leaf_page_;
  uint32_t leaves_visited_ = 1;
  uint32_t leaf_limit_;
  uint16_t tree_id_;
  bool ended_ = false;
};

}  // namespace dravino::kernel

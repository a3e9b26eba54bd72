#include "core/kernel/btree_cursor.h"

#include "core/kernel/btree.h"
#include "core/kernel/key_order.h"
#include "core/kernel/tree_page.h"

namespace dravino::kernel {

namespace {

// Short scans read entry by entry; from this many on a cursor copies the
// rest of each leaf in one pin.
constexpr uint32_t kDirectReads = 8;

constexpr size_t kCacheLine = 64;

// Pins an interior page of a cursor's path and checks that it belongs to
// the tree.
KResult<ReadPin> pin_tree_page(BufferPool& pool, uint32_t page_no, uint16_t tree_id) {
  auto pin = read_checked(pool, page_no);
  if (!pin) return std::unexpected(pin.error());
  const PageView page = pin->page();
  if (tree_page::tree_id(page.bytes().data()) != tree_id) {
    return corrupt_page(page_no, "page belongs to another tree");
  }
  return std::move(*pin);
}

// From interior page `page_no`, follows child `child` and then always child
// `pick(page)` down to a leaf, appending each interior step to `path`.
// Returns the leaf pinned. The depth is bounded by the file's page count.
template <typename Pick>
KResult<ReadPin> descend_edge(BufferPool& pool, uint16_t tree_id, uint32_t page_no, uint32_t limit,
                              PagePath<PathStep>& path, Pick pick) {
  for (uint32_t depth = 0;; ++depth) {
    auto pin = pin_tree_page(pool, page_no, tree_id);
    if (!pin) return pin;
    const uint8_t* b = pin->page().bytes().data();
    if (tree_page::is_leaf(b)) return pin;
    if (depth >= limit) return corrupt_page(page_no, "tree descent is deeper than the file has pages");
    uint32_t t = pick(b);
    auto child = tree_page::child_at(b, t, pool.page_count());
    if (!child) return std::unexpected(child.error());
    path.push_back(PathStep{page_no, t});
    page_no = *child;
  }
}

// The entry at `slot` of the held leaf `leaf_page`, once its header checks
// out; none past its last entry.
KResult<std::optional<LeafEntry>> held_entry(const ReadPin& held, uint32_t leaf_page, uint32_t slot) {
  PageView page = held.page();
  if (auto ok = Page::verify_header(page, leaf_page); !ok) return std::unexpected(ok.error());
  const uint8_t* b = page.bytes().data();
  if (slot >= tree_page::count(b)) return std::nullopt;
  return LeafRecord::decode(tree_page::record(b, slot));
}

}  // namespace

TreeCursor::TreeCursor(BufferPool& pool, PagePath<PathStep> path, uint32_t leaf, uint32_t slot,
                       uint16_t tree_id)
    : pool_(&pool),
      path_(std::move(path)),
      slot_(slot),
      leaf_page_(leaf),
      leaf_limit_(pool.page_count()),
      tree_id_(tree_id) {}

EntryView TreeCursor::view(const Buffered& b) const {
  return EntryView{{ring_bytes_.data() + b.key_at, b.key_len}, {ring_bytes_.data() + b.value_at, b.value_len}};
}

void TreeCursor::push_entry(std::span<const uint8_t> key, std::span<const uint8_t> value, bool pending) {
  auto at = static_cast<uint32_t>(ring_bytes_.size());
  ring_bytes_.insert(ring_bytes_.end(), key.begin(), key.end());
  ring_bytes_.insert(ring_bytes_.end(), value.begin(), value.end());
  ring_.push_back(Buffered{at, static_cast<uint32_t>(key.size()), static_cast<uint32_t>(at + key.size()),
                           static_cast<uint32_t>(value.size()), pending});
}

void TreeCursor::pop_front() {
  if (++ring_head_ == ring_.size()) {
    ring_.clear();
    ring_bytes_.clear();
    ring_head_ = 0;
  }
}

// Reads the overflowed value of the oldest buffered entry in place. On
// failure the entry stays pending, so a later call reads it again.
KResult<void> TreeCursor::load_pending_front() {
  Buffered& front = ring_[ring_head_];
  auto value = BTree::read_value(*pool_, view(front).value);
  if (!value) return std::unexpected(value.error());
  auto at = static_cast<uint32_t>(ring_bytes_.size());
  ring_bytes_.insert(ring_bytes_.end(), value->begin(), value->end());
  Buffered& entry = ring_[ring_head_];
  entry.value_at = at;
  entry.value_len = static_cast<uint32_t>(value->size());
  entry.pending = false;
  return {};
}

KResult<PageView> TreeCursor::check_leaf(const ReadPin& pin) {
  auto page = checked_frame(*pool_, pin.frame(), leaf_page_);
  if (!page) return page;
  if (tree_page::tree_id(page->bytes().data()) != tree_id_) {
    return corrupt_page(leaf_page_, "sibling page belongs to another tree");
  }
  return page;
}

KResult<std::optional<TreeEntry>> TreeCursor::next() {
  while (true) {
    held_.reset();
    if (ring_head_ < ring_.size()) {
      if (ring_[ring_head_].pending) {
        if (auto ok = load_pending_front(); !ok) return std::unexpected(ok.error());
      }
      EntryView v = view(ring_[ring_head_]);
      TreeEntry out{{v.key.begin(), v.key.end()}, {v.value.begin(), v.value.end()}};
      pop_front();
      return out;
    }
    if (ended_) return std::nullopt;
    auto pin = pool_->read_pin(leaf_page_);
    if (!pin) {
      ended_ = true;
      return std::unexpected(pin.error());
    }
    auto page = check_leaf(*pin);
    if (!page) {
      ended_ = true;
      return std::unexpected(page.error());
    }
    const uint8_t* b = page->bytes().data();
    const uint16_t n = tree_page::count(b);
    if (direct_reads_ < kDirectReads) {
      if (slot_ < n) {
        LeafEntry e = LeafRecord::decode(tree_page::record(b, slot_));
        ++slot_;
        ++direct_reads_;
        TreeEntry out{{e.key.begin(), e.key.end()}, {e.value.begin(), e.value.end()}};
        pin->release();
        if (!e.overflow) return out;
        auto value = BTree::read_value(*pool_, out.value);
        if (!value) {
          // The ring is empty here: the entry waits first in line.
          push_entry(out.key, out.value, true);
          return std::unexpected(value.error());
        }
        out.value = std::move(*value);
        return out;
      }
    } else {
      for (; slot_ < n; ++slot_) {
        LeafEntry e = LeafRecord::decode(tree_page::record(b, slot_));
        push_entry(e.key, e.value, e.overflow);
      }
    }
    pin->release();
    auto more = next_leaf();
    if (!more) {
      ended_ = true;
      return std::unexpected(more.error());
    }
    if (!*more) ended_ = true;
  }
}

// Climbs and descends on a copy of the path, so that a step that fails
// leaves the cursor where it was: a retry must not skip the rest of a parent.
KResult<bool> TreeCursor::next_leaf() {
  PagePath<PathStep> path = path_;
  while (!path.empty()) {
    PathStep step = path.back();
    path.pop_back();
    auto parent = pin_tree_page(*pool_, step.page, tree_id_);
    if (!parent) return std::unexpected(parent.error());
    const uint8_t* b = parent->page().bytes().data();
    if (step.child >= tree_page::count(b)) continue;
    auto child = tree_page::child_at(b, step.child + 1, pool_->page_count());
    if (!child) return std::unexpected(child.error());
    path.push_back(PathStep{step.page, step.child + 1});
    parent->release();

    auto leaf = descend_edge(*pool_, tree_id_, *child, leaf_limit_, path, [](const uint8_t*) { return 0u; });
    if (!leaf) return std::unexpected(leaf.error());
    path_ = std::move(path);
    const uint8_t* lb = leaf->page().bytes().data();
    leaf_page_ = tree_page::page_no(lb);
    slot_ = 0;
    leaf_entries_ = tree_page::count(lb);
    // Unknown until a run of the leaf is asked for (peek_run).
    may_hold_overflow_ = true;
    held_ = std::move(*leaf);
    if (++leaves_visited_ > leaf_limit_) return corrupt_page(leaf_page_, "scan visits more leaves than the file holds");
    return true;
  }
  return false;
}

KResult<void> TreeCursor::skip_to(std::span<const uint8_t> target) {
  ++skip_count_;
  while (ring_head_ < ring_.size()) {
    const Buffered& front = ring_[ring_head_];
    if (!target.empty() && compare_keys(view(front).key, target) < 0) {
      pop_front();
      continue;
    }
    if (front.pending) return load_pending_front();
    return {};
  }
  if (ended_) {
    held_.reset();
    return {};
  }
  while (true) {
    if (!held_) {
      auto pin = pool_->read_pin(leaf_page_);
      if (!pin) return std::unexpected(pin.error());
      held_ = std::move(*pin);
      may_hold_overflow_ = true;
    }
    auto page = checked_frame(*pool_, held_->frame(), leaf_page_);
    if (!page) {
      held_.reset();
      return std::unexpected(page.error());
    }
    const uint8_t* b = page->bytes().data();
    if (tree_page::tree_id(b) != tree_id_) {
      held_.reset();
      ended_ = true;
      return corrupt_page(leaf_page_, "sibling page belongs to another tree");
    }
    leaf_entries_ = tree_page::count(b);
    if (!target.empty() && slot_ < leaf_entries_ &&
        compare_keys(tree_page::leaf_key(b, slot_), target) < 0) {
      slot_ = std::max<uint32_t>(slot_, static_cast<uint32_t>(tree_page::search_leaf(b, target)));
    }
    if (slot_ < leaf_entries_) {
      LeafEntry e = LeafRecord::decode(tree_page::record(b, slot_));
      if (!e.overflow) return {};
      // The ring is empty here: the entry goes first in line, pending until
      // its chain has been read.
      push_entry(e.key, e.value, true);
      ++slot_;
      held_.reset();
      return load_pending_front();
    }
    held_.reset();
    auto more = next_leaf();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      held_.reset();
      ended_ = true;
      return {};
    }
  }
}

KResult<std::optional<EntryView>> TreeCursor::current() {
  if (ring_head_ < ring_.size()) return view(ring_[ring_head_]);
  if (ended_ || !held_) return std::nullopt;
  auto e = held_entry(*held_, leaf_page_, slot_);
  if (!e) return std::unexpected(e.error());
  if (!*e) return std::nullopt;
  return EntryView{(*e)->key, (*e)->value};
}

KResult<std::optional<EntryView>> TreeCursor::peek() {
  // The held leaf serves the entry it stands on unless that entry's value
  // has overflowed: only that record is looked at, so a seek that reads one
  // entry never reads its whole leaf.
  if (ring_head_ == ring_.size() && !ended_ && held_ && slot_ < leaf_entries_) {
    auto e = held_entry(*held_, leaf_page_, slot_);
    if (!e) return std::unexpected(e.error());
    if (*e && !(*e)->overflow) return EntryView{(*e)->key, (*e)->value};
  }
  if (auto ok = skip_to({}); !ok) return std::unexpected(ok.error());
  return current();
}

void TreeCursor::advance() {
  if (ring_head_ < ring_.size()) {
    pop_front();
  } else {
    ++slot_;
  }
}

KResult<void> TreeCursor::peek_run(std::vector<EntryView>& out) {
  out.clear();
  auto first = peek();
  if (!first) return std::unexpected(first.error());
  if (!*first) return {};
  out.push_back(**first);
  if (ring_head_ < ring_.size()) return {};
  // peek() stood on the held leaf, whose header it checked. The caller is
  // about to read the whole leaf: its lines are asked for all at once, and
  // it is looked over for overflowed values once while it is held.
  const uint8_t* b = held_->page().bytes().data();
  if (may_hold_overflow_) may_hold_overflow_ = tree_page::has_overflow_record(b);
  if (may_hold_overflow_) return {};
  for (size_t line = 0; line < PAGE_SIZE; line += kCacheLine) __builtin_prefetch(b + line);
  for (uint32_t s = slot_ + 1; s < tree_page::count(b); ++s) {
    const LeafEntry e = LeafRecord::decode(tree_page::record(b, s));
    out.push_back(EntryView{e.key, e.value});
  }
  return {};
}

void TreeCursor::advance(size_t count) {
  for (size_t i = 0; i < count; ++i) advance();
}

ReverseTreeCursor::ReverseTreeCursor(BufferPool& pool, PagePath<PathStep> path, uint32_t leaf,
                                     uint32_t slot, uint16_t tree_id)
    : pool_(&pool),
      path_(std::move(path)),
      slot_(slot),
      leaf_page_(leaf),
      leaf_limit_(pool.page_count()),
      tree_id_(tree_id) {}

// Climbs to the nearest ancestor with a child left of the path and descends
// its rightmost edge to the previous leaf; ends the cursor at the tree's
// first leaf. Works on a copy of the path, so that a failed step can be
// retried without skipping leaves.
KResult<void> ReverseTreeCursor::step_to_previous_leaf() {
  PagePath<PathStep> path = path_;
  while (!path.empty() && path.back().child == 0) path.pop_back();
  if (path.empty()) {
    ended_ = true;
    return {};
  }
  PathStep step = path.back();
  path.pop_back();
  auto parent = pin_tree_page(*pool_, step.page, tree_id_);
  if (!parent) return std::unexpected(parent.error());
  const uint8_t* b = parent->page().bytes().data();
  uint32_t j = std::min<uint32_t>(step.child - 1, tree_page::count(b));
  auto child = tree_page::child_at(b, j, pool_->page_count());
  if (!child) return std::unexpected(child.error());
  path.push_back(PathStep{step.page, j});
  parent->release();

  auto leaf = descend_edge(*pool_, tree_id_, *child, leaf_limit_, path,
                           [](const uint8_t* p) { return uint32_t{tree_page::count(p)}; });
  if (!leaf) return std::unexpected(leaf.error());
  path_ = std::move(path);
  const uint8_t* lb = leaf->page().bytes().data();
  leaf_page_ = tree_page::page_no(lb);
  slot_ = tree_page::count(lb);
  if (++leaves_visited_ > leaf_limit_) {
    return corrupt_page(leaf_page_, "reverse scan visits more leaves than the file holds");
  }
  return {};
}

KResult<std::optional<EntryView>> ReverseTreeCursor::current() {
  while (!held_entry_ && !ended_) {
    if (!held_) {
      auto pin = pool_->read_pin(leaf_page_);
      if (!pin) return std::unexpected(pin.error());
      held_ = std::move(*pin);
    }
    auto page = checked_frame(*pool_, held_->frame(), leaf_page_);
    if (!page) return std::unexpected(page.error());
    const uint8_t* b = page->bytes().data();
    if (tree_page::tree_id(b) != tree_id_) {
      held_.reset();
      ended_ = true;
      return corrupt_page(leaf_page_, "reverse-scan page belongs to another tree");
    }
    if (slot_ > 0) {
      LeafEntry e = LeafRecord::decode(tree_page::record(b, slot_ - 1));
      if (!e.overflow) break;
      TreeEntry entry{{e.key.begin(), e.key.end()}, {}};
      uint8_t ref[kOverflowRefSize];
      std::copy(e.value.begin(), e.value.end(), ref);
      held_.reset();
      // The slot moves only once the value is in hand, so a failed read
      // leaves the cursor on this entry.
      auto value = BTree::read_value(*pool_, ref);
      if (!value) return std::unexpected(value.error());
      entry.value = std::move(*value);
      --slot_;
      held_entry_ = std::move(entry);
      break;
    }
    held_.reset();
    if (auto ok = step_to_previous_leaf(); !ok) return std::unexpected(ok.error());
  }
  if (held_entry_) return EntryView{held_entry_->key, held_entry_->value};
  if (ended_ || !held_) return std::nullopt;
  PageView page = held_->page();
  if (auto ok = Page::verify_header(page, leaf_page_); !ok) return std::unexpected(ok.error());
  if (slot_ == 0) return std::nullopt;
  LeafEntry e = LeafRecord::decode(tree_page::record(page.bytes().data(), slot_ - 1));
  return EntryView{e.key, e.value};
}

void ReverseTreeCursor::advance() {
  if (held_entry_) {
    held_entry_.reset();
  } else if (slot_ > 0) {
    --slot_;
  }
}

}  // namespace dravino::kernel

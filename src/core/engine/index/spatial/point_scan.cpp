/*
 * Reads the postings of a point index range by range through one cursor that is opened once and
 * then only skips forward. The state between calls is the next pending range, the exclusive upper
 * key of the current one, and the cursor. An empty upper key tells next to enter another range;
 * reaching a key at or beyond it clears it again.
 */
#include "core/engine/index/spatial/point_scan.h"

#include <algorithm>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::index::spatial {

PointScan::PointScan(const catalog::IndexDescriptor& descriptor, std::vector<HilbertRange> ranges)
    : tree_(descriptor.tree), prefix_(index_posting_prefix(descriptor.id)), pending_(std::move(ranges)) {
  // The cursor only moves forward.
  kernel::check(std::ranges::is_sorted(pending_), "point scan ranges must be sorted");
}

// A failure leaves the range pending, so that the next step tries it again.
Result<bool> PointScan::enter_next_range(database::Database& db) {
  for (; next_range_ < pending_.size(); ++next_range_) {
    const HilbertRange range = pending_[next_range_];
    // Skipping a range that starts above 32 bits also keeps the cast below from wrapping it to a
    // low key.
    if (range.hi < range.lo || range.lo > WHOLE_POINT_GRID.hi) continue;
    std::vector<uint8_t> lower = prefix_;
    kernel::put_be<uint32_t>(lower, static_cast<uint32_t>(range.lo));
    std::vector<uint8_t> upper = prefix_;
    // Here hi + 1 would not fit in 32 bits and would wrap to 0, so the end of the index's own keys
    // is the limit instead.
    if (range.hi >= WHOLE_POINT_GRID.hi) {
      // The prefix begins with 't', so it has a successor.
      upper = *catalog::prefix_successor(prefix_);
    } else {
      // For range 5-9 the bound is the prefix with 10, which sorts after every sequence stored
      // under 9.
      kernel::put_be<uint32_t>(upper, static_cast<uint32_t>(range.hi + 1));
    }
    if (cursor_) {
      if (auto moved = store::lift(cursor_->skip_to(lower)); !moved) return std::unexpected(std::move(moved.error()));
    } else {
      auto opened = database::open_tree_cursor(db, tree_, lower);
      if (!opened) return std::unexpected(std::move(opened.error()));
      // An index tree without a page holds no posting.
      if (!*opened) break;
      cursor_ = std::move(*opened);
    }
    // Set only once the cursor stands in place, since next takes a present upper key to mean that
    // there is a cursor to read.
    upper_ = std::move(upper);
    ++next_range_;
    return true;
  }
  finish();
  return false;
}

void PointScan::finish() {
  // Moving past the last range makes every later call to next return none again.
  next_range_ = pending_.size();
  upper_.reset();
  cursor_.reset();
}

Result<std::optional<PointPosting>> PointScan::next(database::Database& db) {
  while (true) {
    if (!upper_) {
      auto entered = enter_next_range(db);
      if (!entered) return std::unexpected(std::move(entered.error()));
      if (!*entered) return std::nullopt;
    }
    if (db.poisoned()) return std::unexpected(Error::failed());
    if (db.store().poisoned()) return std::unexpected(Error::from_kernel(kernel::KernelError::store_poisoned()));
    auto entry = store::lift(cursor_->peek());
    if (!entry) return std::unexpected(std::move(entry.error()));
    // The tree has ended, and the remaining ranges lie further on, so none of them can hold a
    // posting.
    if (!*entry) {
      finish();
      return std::nullopt;
    }
    // The entry is only peeked at, so it is not lost if it belongs to the next range.
    if (kernel::compare_keys((*entry)->key, *upper_) >= 0) {
      upper_.reset();
      continue;
    }
    auto posting = decode_point_posting(prefix_, (*entry)->key, (*entry)->value);
    if (!posting) return std::unexpected(std::move(posting.error()));
    cursor_->advance();
    return *posting;
  }
}

}  // namespace dravino::engine::index::spatial

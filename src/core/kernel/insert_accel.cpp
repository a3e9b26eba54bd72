#include "core/kernel/insert_accel.h"

#include <algorithm>

#include "core/kernel/key_order.h"

namespace dravino::kernel {

AppendHint& AppendHintTable::hint_for(uint16_t tree_id) {
  for (auto& e : entries_) {
    if (e.tree_id == tree_id) return e.hint;
  }
  Entry* taken = nullptr;
  for (auto& e : entries_) {
    if (e.tree_id == 0) {
      taken = &e;
      break;
    }
  }
  if (taken == nullptr) {
    taken = &entries_[counter_ % kEntries];
    counter_ = counter_ % kEntries + 1;
  }
  taken->tree_id = tree_id;
  taken->hint = AppendHint{};
  return taken->hint;
}

void AppendHintTable::forget(uint16_t tree_id) {
  for (auto& e : entries_) {
    if (e.tree_id == tree_id) e = Entry{};
  }
}

bool BoundKey::assign(std::span<const uint8_t> key) {
  if (key.size() > kMaxLength) return false;
  present = true;
  length = static_cast<uint8_t>(key.size());
  std::copy(key.begin(), key.end(), bytes.begin());
  return true;
}

namespace {

bool in_range(const LeafRangeEntry& e, std::span<const uint8_t> key) {
  if (e.low.present && compare_keys(key, e.low.view()) < 0) return false;
  if (e.high.present && compare_keys(key, e.high.view()) >= 0) return false;
  return true;
}

// [a1, b1) and [a2, b2) are disjoint when a known low lies at or above the
// other's known high.
bool overlaps(const BoundKey& low1, const BoundKey& high1, const BoundKey& low2,
              const BoundKey& high2) {
  if (low1.present && high2.present && compare_keys(low1.view(), high2.view()) >= 0) return false;
  if (low2.present && high1.present && compare_keys(low2.view(), high1.view()) >= 0) return false;
  return true;
}

}  // namespace

std::optional<size_t> LeafRangeCache::lookup(uint16_t tree_id, std::span<const uint8_t> key) {
  for (size_t i = 0; i < kEntries; ++i) {
    LeafRangeEntry& e = entries_[i];
    if (e.tree_id != tree_id || e.first_byte != key[0] || !in_range(e, key)) continue;
    e.stamp = ++clock_;
    ++hits_;
    return i;
  }
  ++misses_;
  return std::nullopt;
}

void LeafRangeCache::record(uint16_t tree_id, std::span<const uint8_t> key, uint32_t page,
                            uint32_t right, const KeyBounds& bounds) {
  if (key.empty() || !enabled_ || !bounds.supplied || !bounds.cacheable) return;
  std::optional<size_t> slot;
  for (size_t i = 0; i < kEntries; ++i) {
    LeafRangeEntry& e = entries_[i];
    if (e.tree_id != tree_id) continue;
    bool same_range = e.first_byte == key[0] && overlaps(e.low, e.high, bounds.low, bounds.high);
    if (e.page != page && !same_range) continue;
    e = LeafRangeEntry{};
    if (!slot) slot = i;
  }
  if (!slot) {
    for (size_t i = 0; i < kEntries && !slot; ++i) {
      if (entries_[i].tree_id == 0) slot = i;
    }
  }
  if (!slot) {
    slot = 0;
    for (size_t i = 1; i < kEntries; ++i) {
      if (entries_[i].stamp < entries_[*slot].stamp) slot = i;
    }
  }
  LeafRangeEntry& e = entries_[*slot];
  e.stamp = ++clock_;
  e.page = page;
  e.right = right;
  e.low = bounds.low;
  e.high = bounds.high;
  e.tree_id = tree_id;
  e.first_byte = key[0];
}

void LeafRangeCache::record_split_page(uint16_t tree_id, std::span<const uint8_t> key,
                                       const KeyBounds& old, uint32_t page, uint32_t right,
                                       SplitSide side, std::span<const uint8_t> sep,
                                       std::span<const uint8_t> sep2) {
  if (!old.supplied) return;
  KeyBounds b;
  b.cacheable = old.cacheable;
  switch (side) {
    case SplitSide::Left:
      b.low = old.low;
      b.cacheable = b.cacheable && b.high.assign(sep);
      break;
    case SplitSide::Right:
      b.high = old.high;
      b.cacheable = b.cacheable && b.low.assign(sep);
      break;
    case SplitSide::Middle:
      b.cacheable = b.cacheable && b.low.assign(sep) && b.high.assign(sep2);
      break;
  }
  record(tree_id, key, page, right, b);
}

void LeafRangeCache::invalidate(uint16_t tree_id, uint32_t page) {
  for (auto& e : entries_) {
    if (e.tree_id == tree_id && e.page == page) e = LeafRangeEntry{};
  }
}

void LeafRangeCache::invalidate_tree(uint16_t tree_id) {
  for (auto& e : entries_) {
    if (e.tree_id == tree_id) e = LeafRangeEntry{};
  }
}

void LeafRangeCache::clear() { entries_.fill(LeafRangeEntry{}); }

}  // namespace dravino::kernel

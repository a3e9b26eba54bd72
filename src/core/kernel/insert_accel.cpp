#include "core/kernel/insert_accel.h"

#include <algorithm>
#include <bit>

#include "core/kernel/be_bytes.h"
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

KeyHead KeyHead::of(std::span<const uint8_t> key) {
  // Every lookup and record takes a head or three: a key of 9 bytes or more
  // is read in two loads, the second word of a short one being its last
  // eight bytes with those the first word holds shifted out. A key of 2 to
  // 8 bytes (a row key) is read likewise in two loads of half its width or
  // less, which overlap on the same bytes, rather than copied byte by byte.
  const size_t n = key.size();
  const uint8_t* p = key.data();
  if (n >= 16) return KeyHead{load_be<uint64_t>(p), load_be<uint64_t>(p + 8)};
  if (n > 8) return KeyHead{load_be<uint64_t>(p), load_be<uint64_t>(p + n - 8) << (8 * (16 - n))};
  if (n >= 4) {
    return KeyHead{uint64_t{load_be<uint32_t>(p)} << 32 | uint64_t{load_be<uint32_t>(p + n - 4)} << (8 * (8 - n)), 0};
  }
  if (n >= 2) {
    return KeyHead{uint64_t{load_be<uint16_t>(p)} << 48 | uint64_t{load_be<uint16_t>(p + n - 2)} << (8 * (8 - n)), 0};
  }
  return KeyHead{n == 0 ? 0 : uint64_t{p[0]} << 56, 0};
}

namespace {

// The order of two keys from their heads, reading their bytes only when the
// heads are equal. Random keys miss most entries, and their heads settle
// nearly every bound.
int compare_headed(std::span<const uint8_t> a, const KeyHead& a_head, std::span<const uint8_t> b,
                   const KeyHead& b_head) {
  const auto order = a_head <=> b_head;
  if (order != 0) return order < 0 ? -1 : 1;
  return compare_keys(a, b);
}

// Out of line: the heads settle nearly every lookup without it, and the
// lookup that inlines their test stays small.
[[gnu::noinline]] bool in_range(const LeafRangeEntry& e, std::span<const uint8_t> key, const KeyHead& head) {
  if (e.low.present && compare_headed(key, head, e.low.view(), e.low_head) < 0) return false;
  if (e.high.present && compare_headed(key, head, e.high.view(), e.high_head) >= 0) return false;
  return true;
}

// [a1, b1) and [a2, b2) are disjoint when a known low lies at or above the
// other's known high.
bool overlaps(const LeafRangeEntry& e, const BoundKey& low, const KeyHead& low_head, const BoundKey& high,
              const KeyHead& high_head) {
  if (e.low.present && high.present && compare_headed(e.low.view(), e.low_head, high.view(), high_head) >= 0) {
    return false;
  }
  if (low.present && e.high.present && compare_headed(low.view(), low_head, e.high.view(), e.high_head) >= 0) {
    return false;
  }
  return true;
}

bool same_bound(const BoundKey& a, const BoundKey& b) {
  return a.present == b.present && std::ranges::equal(a.view(), b.view());
}

}  // namespace

void LeafRangeCache::screen(size_t index) {
  const LeafRangeEntry& e = entries_[index];
  screens_.tag[index] = e.tree_id == 0 ? 0 : tag_of(e.tree_id, e.first_byte);
  screens_.low[index] = e.low.present ? wide(e.low_head) : 0;
  screens_.high[index] = e.high.present ? wide(e.high_head) : kWideMax;
  screens_.low_first[index] = static_cast<uint64_t>(screens_.low[index] >> 64);
  screens_.high_first[index] = static_cast<uint64_t>(screens_.high[index] >> 64);
}

inline bool LeafRangeCache::admits(size_t index, std::span<const uint8_t> key, const KeyHead& key_head, Wide head) const {
  const Wide low = screens_.low[index], high = screens_.high[index];
  if (low < head && head < high) return true;
  return low <= head && head <= high && in_range(entries_[index], key, key_head);
}

size_t LeafRangeCache::hit(size_t index, size_t slot) {
  entries_[index].stamp = ++clock_;
  ++hits_;
  recent_[slot] = static_cast<uint8_t>(index);
  return index;
}

std::optional<size_t> LeafRangeCache::lookup(uint16_t tree_id, std::span<const uint8_t> key) {
  const KeyHead key_head = KeyHead::of(key);
  const Wide head = wide(key_head);
  const uint32_t tag = tag_of(tree_id, key[0]);
  // A key near the last one of its tree and leading bytes mostly lies in the
  // same leaf, often at its low bound (the leaf's first key).
  const size_t slot = place(tree_id, key);
  const size_t last = recent_[slot];
  if (screens_.tag[last] == tag && admits(last, key, key_head, head)) return hit(last, slot);
  // Entries whose heads' first words do not place the key outside their
  // range; of those, the first whose whole heads place it inside, or whose
  // equal heads leave it open and whose bounds admit it.
  const uint64_t first = key_head.high;
  uint32_t maybe = 0;
  for (size_t i = 0; i < kEntries; ++i) {
    maybe |= static_cast<uint32_t>((screens_.tag[i] == tag) & (screens_.low_first[i] <= first) &
                                   (first <= screens_.high_first[i]))
             << i;
  }
  for (; maybe != 0; maybe &= maybe - 1) {
    const auto i = static_cast<size_t>(std::countr_zero(maybe));
    if (admits(i, key, key_head, head)) return hit(i, slot);
  }
  ++misses_;
  return std::nullopt;
}

LeafRangeCache::RemoveRun& LeafRangeCache::remove_run(uint16_t tree_id, std::span<const uint8_t> key) {
  const uint32_t tag = place_tag(tree_id, key);
  RemoveRun& run = remove_runs_[place(tree_id, key)];
  if (run.tag != tag) run = RemoveRun{.tag = tag};
  return run;
}

bool LeafRangeCache::skips_remove(uint16_t tree_id, std::span<const uint8_t> key) {
  if (!enabled_) return true;
  RemoveRun& run = remove_run(tree_id, key);
  if (run.misses < kMissRun) return false;
  if (++run.skipped < kSample) return true;
  run.skipped = 0;
  return false;
}

void LeafRangeCache::count_remove(uint16_t tree_id, std::span<const uint8_t> key, bool hit) {
  RemoveRun& run = remove_run(tree_id, key);
  // A hit takes back one miss rather than all of them: keys taken out in
  // order miss once a leaf and stay near zero, while keys that hit a third
  // of the time, as a small tree's scattered keys do, still climb.
  if (hit) {
    if (run.misses > 0) --run.misses;
  } else if (run.misses < kMissRun) {
    ++run.misses;
  }
}

void LeafRangeCache::record(uint16_t tree_id, std::span<const uint8_t> key, uint32_t page,
                            uint32_t right, const KeyBounds& bounds, uint16_t next_slot) {
  if (key.empty() || !enabled_ || !bounds.supplied || !bounds.cacheable) return;
  const KeyHead low_head = KeyHead::of(bounds.low.view());
  const KeyHead high_head = KeyHead::of(bounds.high.view());
  // Dropped: the entries of this tree naming the page with another range
  // or neighbour, and those of this tag whose range meets the new one. An
  // entry of another tag naming the page as it is now stays: records of
  // several first bytes that share a leaf (a sequence copy beside the live
  // row count) would otherwise evict each other at every write and each
  // descend every time. A head above another's is a key
  // above it, so the heads' first words put most ranges apart (a leaf
  // recorded after a miss mostly lies apart from every entry), and the
  // bounds themselves are read only where the heads meet or overlap.
  const uint32_t tag = tag_of(tree_id, key[0]);
  const Wide low = bounds.low.present ? wide(low_head) : 0;
  const Wide high = bounds.high.present ? wide(high_head) : kWideMax;
  const auto low_first = static_cast<uint64_t>(low >> 64), high_first = static_cast<uint64_t>(high >> 64);
  uint32_t maybe = 0;
  for (size_t i = 0; i < kEntries; ++i) {
    const uint32_t t = screens_.tag[i];
    maybe |= static_cast<uint32_t>((t >> 8 == tree_id) &
                                   ((entries_[i].page == page) |
                                    ((t == tag) & (screens_.low_first[i] <= high_first) &
                                     (low_first <= screens_.high_first[i]))))
             << i;
  }
  std::optional<size_t> slot;
  for (; maybe != 0; maybe &= maybe - 1) {
    const auto i = static_cast<size_t>(std::countr_zero(maybe));
    LeafRangeEntry& e = entries_[i];
    const bool apart = screens_.tag[i] != tag || screens_.low[i] > high || low > screens_.high[i];
    if (e.page != page && (apart || !overlaps(e, bounds.low, low_head, bounds.high, high_head))) continue;
    if (e.page == page && screens_.tag[i] != tag && e.right == right && same_bound(e.low, bounds.low) &&
        same_bound(e.high, bounds.high)) {
      continue;
    }
    e = LeafRangeEntry{};
    screen(i);
    if (!slot) slot = i;
  }
  if (!slot) {
    // A free entry's stamp is 0 and a used one's later, so the least stamped
    // entry is the first free one while any is free, else the least
    // recently used.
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
  e.low_head = low_head;
  e.high_head = high_head;
  e.tree_id = tree_id;
  e.first_byte = key[0];
  e.next_slot = next_slot;
  screen(*slot);
  // A leaf just found by a descent is where the next key of its place
  // mostly goes: a read that remembers its leaf is followed by the write.
  recent_[place(tree_id, key)] = static_cast<uint8_t>(*slot);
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
  for (size_t i = 0; i < kEntries; ++i) {
    if (entries_[i].tree_id != tree_id || entries_[i].page != page) continue;
    entries_[i] = LeafRangeEntry{};
    screen(i);
  }
}

void LeafRangeCache::invalidate_tree(uint16_t tree_id) {
  for (size_t i = 0; i < kEntries; ++i) {
    if (entries_[i].tree_id != tree_id) continue;
    entries_[i] = LeafRangeEntry{};
    screen(i);
  }
}

void LeafRangeCache::clear() {
  entries_.fill(LeafRangeEntry{});
  remove_runs_.fill(RemoveRun{});
  for (size_t i = 0; i < kEntries; ++i) screen(i);
}

}  // namespace dravino::kernel

// The two insert accelerators a store keeps for all of its trees: the hint
// naming a tree's rightmost leaf (AppendHint, one for the primary tree and a
// small table for the others) and the cache of recently used leaf key ranges
// (LeafRangeCache). Both are only hints: every use re-checks the page named.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>

namespace dravino::kernel {

// Names a leaf that had no right neighbour when it was last written.
struct AppendHint {
  bool valid = false;
  uint32_t page = 0;

  void set(uint32_t leaf) {
    valid = true;
    page = leaf;
  }
  void invalidate() { valid = false; }
};

// Counts the inserts that found the append hint valid (attempts) and those
// that it completed (hits).
struct AppendCounters {
  uint64_t hits = 0;
  uint64_t attempts = 0;
};

// The append hints of a store's per-index trees: eight entries taken by tree
// id, the oldest taken entry reused round-robin once all are in use.
class AppendHintTable {
 public:
  static constexpr size_t kEntries = 8;

  // The entry holding `tree_id`; else the first free entry; else the entry at
  // the round-robin counter. A newly taken entry starts invalid.
  AppendHint& hint_for(uint16_t tree_id);
  // Frees every entry holding `tree_id`, whose tree is gone: a tree later
  // given the same id must not start from a page of the old one.
  void forget(uint16_t tree_id);

 private:
  struct Entry {
    uint16_t tree_id = 0;
    AppendHint hint;
  };
  std::array<Entry, kEntries> entries_{};
  uint64_t counter_ = 0;
};

// A separator of at most 48 bytes kept inline as one end of a leaf's range.
struct BoundKey {
  static constexpr size_t kMaxLength = 48;

  bool present = false;
  uint8_t length = 0;
  std::array<uint8_t, kMaxLength> bytes{};

  std::span<const uint8_t> view() const { return {bytes.data(), length}; }
  // Copies `key`; false (and nothing stored) when it is longer than 48 bytes.
  bool assign(std::span<const uint8_t> key);
};

// The key range of one leaf learnt on a descent: low inclusive, high
// exclusive, an absent bound being unbounded.
struct KeyBounds {
  bool supplied = true;   // false: no range is known at all
  bool cacheable = true;  // false once a separator of over 48 bytes was met
  BoundKey low;
  BoundKey high;

  static KeyBounds unknown() {
    KeyBounds b;
    b.supplied = false;
    return b;
  }
};

// The first 16 bytes of a key, zero-padded, as two big-endian words. Two
// keys whose heads differ are ordered as their heads are; equal heads decide
// nothing (a key may end where the other holds zero bytes).
struct KeyHead {
  uint64_t high = 0;
  uint64_t low = 0;

  static KeyHead of(std::span<const uint8_t> key);
  auto operator<=>(const KeyHead&) const = default;
};

struct LeafRangeEntry {
  uint64_t stamp = 0;  // last use, from the cache's clock
  uint32_t page = 0;
  uint32_t right = 0;  // the leaf's right-neighbour field when recorded
  BoundKey low;
  BoundKey high;
  KeyHead low_head;   // of `low`, so that most lookups compare two words
  KeyHead high_head;  // of `high`
  uint16_t tree_id = 0;  // 0: free
  uint8_t first_byte = 0;
  // The slot after the one the leaf's last fast write (an insert or a move)
  // took: keys written in order (a rewrite of every row, an append, a pass
  // moving postings) take the slots one after another, so the next one is
  // tried there before a search.
  uint16_t next_slot = 0;
};

// Sixteen recently used leaf ranges, searched in order. A hit names the leaf
// that should take a key without a descent from the root. Each entry has a
// compact screen beside it (its tree, first byte and bound heads), so that a
// lookup settles most entries from a few small arrays without branching; the
// entry last hit by keys of the same tree and leading bytes is tried before
// the screen.
class LeafRangeCache {
 public:
  static constexpr size_t kEntries = 16;

  // Which of a split page's ranges to record: the left part keeps the old
  // low bound, the right part the old high bound, a middle page lies between
  // two new separators.
  enum class SplitSide : uint8_t { Left, Middle, Right };

  bool enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }

  // The first entry of `tree_id` whose first key byte and range admit `key`;
  // counts a hit (and stamps the entry) or a miss. The key is not empty.
  std::optional<size_t> lookup(uint16_t tree_id, std::span<const uint8_t> key);
  const LeafRangeEntry& entry(size_t index) const { return entries_[index]; }
  void set_next_slot(size_t index, uint16_t slot) { entries_[index].next_slot = slot; }

  // Remembers that `page` covers `bounds`, dropping the entries it replaces,
  // with `next_slot` as the slot its next write is tried at first. Does
  // nothing for an empty key, a disabled cache or uncacheable bounds.
  void record(uint16_t tree_id, std::span<const uint8_t> key, uint32_t page, uint32_t right,
              const KeyBounds& bounds, uint16_t next_slot = 0);
  // Records one page of a split whose old range was `old`: `sep` is the
  // separator beside the page (the low one for Middle), `sep2` the high
  // separator of a Middle page.
  void record_split_page(uint16_t tree_id, std::span<const uint8_t> key, const KeyBounds& old,
                         uint32_t page, uint32_t right, SplitSide side,
                         std::span<const uint8_t> sep, std::span<const uint8_t> sep2 = {});

  void invalidate(uint16_t tree_id, uint32_t page);
  void invalidate_tree(uint16_t tree_id);
  // Forgets every entry; the counters and the enabled flag stay.
  void clear();

  // Whether a remove of `key` should skip the cache, neither looking its
  // leaf up nor remembering the leaf it descends to: true once the removes
  // at this place (tree and leading key bytes) miss more than they hit, as
  // keys taken out in no order do, but for every kSample-th remove, whose
  // lookup tells whether they still do. Always true for a disabled cache.
  bool skips_remove(uint16_t tree_id, std::span<const uint8_t> key);
  // Counts a remove's lookup at this place.
  void count_remove(uint16_t tree_id, std::span<const uint8_t> key, bool hit);

  void count_fast_insert() { ++fast_inserts_; }
  uint64_t hits() const { return hits_; }
  uint64_t misses() const { return misses_; }
  uint64_t fast_inserts() const { return fast_inserts_; }

 private:
  // A head as one unsigned 128-bit number, so that a bound compares in two
  // instructions rather than four word comparisons.
  using Wide = unsigned __int128;
  static Wide wide(const KeyHead& h) { return Wide{h.high} << 64 | h.low; }
  static constexpr Wide kWideMax = ~Wide{0};
  // Each entry's tree id and first key byte as one word, its bounds by their
  // heads, one array apiece: an absent low bound screens as the least head,
  // an absent high bound as the greatest, so that only equal heads need the
  // entry itself. A free entry's tag is 0, which no lookup's tag equals. The
  // heads' first words stand apart too: a first pass over them alone leaves
  // few entries for the full comparison, as a missing key mostly does.
  struct Screens {
    std::array<uint32_t, kEntries> tag{};
    std::array<uint64_t, kEntries> low_first{};
    std::array<uint64_t, kEntries> high_first{};
    std::array<Wide, kEntries> low{};
    std::array<Wide, kEntries> high{};
  };
  static uint32_t tag_of(uint16_t tree_id, uint8_t first_byte) { return uint32_t{tree_id} << 8 | first_byte; }
  // Rebuilds the screen of entry `index` after the entry changed.
  void screen(size_t index);
  // Whether the range of entry `index` holds `key` (whose head is `key_head`,
  // `head` as one number): by the heads alone when they settle it, else by
  // the entry's bounds. The entry's tag is the caller's to check.
  bool admits(size_t index, std::span<const uint8_t> key, const KeyHead& key_head, Wide head) const;
  // Where the entry last hit by keys of this tree and first two bytes is
  // remembered, and where the removes there are counted: a tree written at
  // several places at once (a counter record, a sequence record, row keys
  // and external keys share the primary tree) keeps one per place. The
  // places are told apart by a multiplicative hash of the whole tag, since
  // the first bytes of the entity keyspaces differ only above their low
  // five bits: a put or a delete that alternates a row and its external key
  // would otherwise overwrite its own remembered entry at every write.
  static uint32_t place_tag(uint16_t tree_id, std::span<const uint8_t> key) {
    return tag_of(tree_id, key[0]) << 8 | (key.size() > 1 ? key[1] : 0);
  }
  static size_t place(uint16_t tree_id, std::span<const uint8_t> key) {
    return (place_tag(tree_id, key) * 0x9E3779B1u) >> (32 - kPlaceBits);
  }
  // Stamps entry `index` as hit and remembers it in `slot`.
  size_t hit(size_t index, size_t slot);

  // The remove lookups of one place: the misses less the hits, kept
  // between 0 and kMissRun, where the removes skip the cache (a lookup and
  // a remembered leaf cost about what a hit saves, so they pay only where
  // most removes hit); and the removes skipped since the last sampled one.
  // The tag tells places that share an entry apart.
  struct RemoveRun {
    uint32_t tag = 0;
    uint32_t misses = 0;
    uint32_t skipped = 0;
  };
  static constexpr uint32_t kMissRun = 16;
  static constexpr uint32_t kSample = 16;
  RemoveRun& remove_run(uint16_t tree_id, std::span<const uint8_t> key);

  std::array<LeafRangeEntry, kEntries> entries_{};
  Screens screens_;
  // The entry hit or recorded last at each place. Entries of one tag hold disjoint
  // ranges (record drops any it overlaps), so at most one admits a key, and
  // the remembered one answers as the screen would.
  static constexpr unsigned kPlaceBits = 6;
  static constexpr size_t kPlaces = size_t{1} << kPlaceBits;
  std::array<uint8_t, kPlaces> recent_{};
  std::array<RemoveRun, kPlaces> remove_runs_{};
  uint64_t clock_ = 0;
  uint64_t fast_inserts_ = 0;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
  bool enabled_ = true;
};

}  // namespace dravino::kernel

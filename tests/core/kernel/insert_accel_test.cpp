// The store's table of per-tree append hints and its cache of leaf ranges.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/kernel/insert_accel.h"
#include "support/tree_fixture.h"

namespace dravino::kernel {
namespace {

// A leaf's key range; an empty text leaves that end unbounded.
KeyBounds range(const std::string& low, const std::string& high) {
  KeyBounds b;
  if (!low.empty()) {
    EXPECT_TRUE(b.low.assign(testing::bytes(low)));
  }
  if (!high.empty()) {
    EXPECT_TRUE(b.high.assign(testing::bytes(high)));
  }
  return b;
}

TEST(AppendHintTable, AForgottenTreeGivesItsEntryToTheNextTreeAndLeavesNoHint) {
  AppendHintTable table;
  for (uint16_t id = 2; id < 2 + AppendHintTable::kEntries; ++id) table.hint_for(id).set(id * 10u);
  table.forget(3);
  // The next tree takes the freed entry, not the round robin's.
  EXPECT_FALSE(table.hint_for(100).valid);
  EXPECT_TRUE(table.hint_for(2).valid && table.hint_for(2).page == 20u);
  EXPECT_FALSE(table.hint_for(3).valid) << "a tree given the old id starts without a hint";
}

// A lookup settles most bounds by the keys' first 16 bytes; where those tie
// (a long shared prefix, or a key that ends where a bound holds zero bytes)
// only the whole keys may decide.
// A key's head is its first 16 bytes, zero-padded, as two big-endian
// words, whatever its length: each short length takes its own loads.
TEST(KeyHead, IsTheKeysFirstSixteenBytesZeroPadded) {
  const std::string bytes = "\x81\x02\xA3\x04\xC5\x06\xE7\x08\x99\x0A\xBB\x0C\xDD\x0E\xFF\x10\x11";
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::array<uint8_t, 16> padded{};
    std::copy_n(bytes.begin(), std::min<size_t>(n, 16), padded.begin());
    uint64_t high = 0, low = 0;
    for (size_t i = 0; i < 8; ++i) {
      high = high << 8 | padded[i];
      low = low << 8 | padded[8 + i];
    }
    const KeyHead head = KeyHead::of(testing::bytes(std::string_view(bytes).substr(0, n)));
    EXPECT_EQ(head.high, high) << n;
    EXPECT_EQ(head.low, low) << n;
  }
}

TEST(LeafRangeCache, AdmitsExactlyTheKeysOfItsRangeWhereTheFirstBytesTie) {
  using namespace std::string_literals;
  using testing::bytes;
  struct Case {
    std::string low, high, key;
    bool admitted;
  };
  const std::string shared = "k-0123456789abcdef";  // 18 bytes: every head ties
  const Case cases[] = {
      {shared + "1", shared + "5", shared + "0", false},
      {shared + "1", shared + "5", shared + "1", true},
      {shared + "1", shared + "5", shared + "4zz", true},
      {shared + "1", shared + "5", shared + "5", false},
      {shared + "1", shared + "5", shared, false},
      {"b\0"s, "c", "b", false},
      {"b\0"s, "c", "b\0"s, true},
      {"b\0"s, "c", "b\0\0"s, true},
      {"b\0"s, "c", "bz", true},
      {"b", "b\0\x01"s, "b\0"s, true},
      {"b", "b\0\x01"s, "b\0\x01"s, false},
      {"b", "bc", "bc", false},
      {"bb", "bd", "ba\xff", false},
  };
  for (const Case& c : cases) {
    LeafRangeCache cache;
    KeyBounds bounds;
    ASSERT_TRUE(bounds.low.assign(bytes(c.low)) && bounds.high.assign(bytes(c.high)));
    cache.record(7, bytes(c.low), 42, 0, bounds);
    EXPECT_EQ(cache.lookup(7, bytes(c.key)).has_value(), c.admitted) << ::testing::PrintToString(c.key);
  }
}

// Unbounded ends and heads at the extremes (all zeros, all ones) take the
// same answer as any other key, and a forgotten entry is never a hit.
TEST(LeafRangeCache, UnboundedEndsAndForgottenEntriesAnswerAsTheirRanges) {
  using namespace std::string_literals;
  using testing::bytes;
  const std::string ones(20, '\xff');
  LeafRangeCache cache;
  KeyBounds below_am, from_ff, whole;
  ASSERT_TRUE(below_am.high.assign(bytes("am")) && from_ff.low.assign(bytes("\xff")));
  cache.record(7, bytes("a"), 1, 0, below_am);
  cache.record(7, bytes("\xff"), 2, 0, from_ff);
  cache.record(8, bytes("\0"s), 3, 0, whole);
  auto page = [&](uint16_t tree, const std::string& key) -> std::optional<uint32_t> {
    auto hit = cache.lookup(tree, bytes(key));
    if (!hit) return std::nullopt;
    return cache.entry(*hit).page;
  };
  EXPECT_EQ(page(7, "aa"), 1u);
  EXPECT_EQ(page(7, "am"), std::nullopt);
  EXPECT_EQ(page(7, "b"), std::nullopt);
  EXPECT_EQ(page(7, ones), 2u);
  EXPECT_EQ(page(8, "\0"s), 3u);
  EXPECT_EQ(page(8, std::string(20, '\0')), 3u);
  EXPECT_EQ(page(7, "\0"s), std::nullopt);
  cache.invalidate(7, 1);
  EXPECT_EQ(page(7, "aa"), std::nullopt);
  cache.invalidate_tree(8);
  EXPECT_EQ(page(8, "\0"s), std::nullopt);
  EXPECT_EQ(page(7, ones), 2u);
  cache.clear();
  EXPECT_EQ(page(7, ones), std::nullopt);
}

// The entry a tree hit last is tried first; it must never answer for a key
// outside its range, for a range that a later record replaced, or for
// another tree that remembers its hits in the same place.
TEST(LeafRangeCache, TheEntryHitLastNeverOutlivesItsRangeOrTree) {
  using testing::bytes;
  LeafRangeCache cache;
  auto page = [&](uint16_t tree, const std::string& key) -> std::optional<uint32_t> {
    auto hit = cache.lookup(tree, bytes(key));
    if (!hit) return std::nullopt;
    return cache.entry(*hit).page;
  };
  // Trees 1, 102 and 163 remember their hits of these keys in one place.
  cache.record(1, bytes("ka"), 10, 0, range("ka", "kc"));
  cache.record(1, bytes("kc"), 11, 0, range("kc", "ke"));
  cache.record(102, bytes("ka"), 90, 0, range("ka", "kc"));
  EXPECT_EQ(page(1, "kab"), 10u);
  EXPECT_EQ(page(1, "kc"), 11u) << "a bound belongs to the leaf above it";
  EXPECT_EQ(page(1, "kbb"), 10u);
  EXPECT_EQ(page(102, "kbb"), 90u);
  EXPECT_EQ(page(1, "kaa"), 10u);
  EXPECT_EQ(page(1, "ke"), std::nullopt);
  // A split's left part takes the place of the range hit last.
  cache.record(1, bytes("ka"), 12, 0, range("ka", "kb"));
  EXPECT_EQ(page(1, "kbb"), std::nullopt);
  EXPECT_EQ(page(1, "kab"), 12u);
  EXPECT_EQ(page(102, "kab"), 90u);
  // Tree 163 takes the entry tree 102 hit last: it answers for 163 alone.
  cache.invalidate_tree(102);
  cache.record(163, bytes("ka"), 170, 0, range("ka", "kc"));
  EXPECT_EQ(page(102, "kab"), std::nullopt);
  EXPECT_EQ(page(1, "kab"), 12u);
  EXPECT_EQ(page(163, "kab"), 170u);
  cache.invalidate(1, 12);
  EXPECT_EQ(page(1, "kab"), std::nullopt);
  EXPECT_EQ(page(1, "kd"), 11u);
  EXPECT_EQ(cache.hits(), 10u);
  EXPECT_EQ(cache.misses(), 4u);
}

// A new range drops every remembered range of its tag that it meets, so
// that one entry at most admits a key; ranges apart from it stay, though
// they touch it or tie with it over their first 8 or 16 bytes. The old
// range [old_low, old_high) is probed at `probe`, which only it holds; an
// empty bound is unbounded.
TEST(LeafRangeCache, ARecordDropsTheRangesItMeetsAndKeepsThoseApart) {
  using testing::bytes;
  struct Case {
    std::string old_low, old_high, new_low, new_high, probe;
    bool kept;
  };
  const std::string word = "k-012345";            // 8 bytes: the heads' first words tie
  const std::string head = "k-0123456789abcdef";  // 18 bytes: whole heads tie
  const Case cases[] = {
      {"ka", "kb", "kc", "kd", "ka", true},
      {"ka", "kc", "kc", "kd", "kb", true},
      {"kc", "kd", "ka", "kc", "kc", true},
      {"ka", "kc", "kb", "kd", "ka", false},
      {"kb", "kd", "ka", "kc", "kc", false},
      {"ka", "kd", "kb", "kc", "ka", false},
      {word + "a", word + "b", word + "b", word + "c", word + "a", true},
      {word + "a", word + "c", word + "b", word + "d", word + "a", false},
      {word + "c", word + "d", word + "a", word + "c", word + "c", true},
      {head + "a", head + "b", head + "b", head + "c", head + "a", true},
      {head + "a", head + "c", head + "b", head + "d", head + "a", false},
      {head + "c", head + "d", head + "a", head + "c", head + "c", true},
      {head + "c", head + "e", head + "a", head + "d", head + "d", false},
      {"", "kb", "kb", "", "ka", true},
      {"", "kc", "kb", "", "ka", false},
      {"kb", "", "", "kc", "kd", false},
      {"kc", "", "", "kc", "kd", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.old_low << ", " << c.old_high << ") then [" << c.new_low << ", "
                                      << c.new_high << ")");
    LeafRangeCache cache;
    cache.record(1, bytes(c.probe), 10, 0, range(c.old_low, c.old_high));
    cache.record(1, bytes(c.probe), 11, 0, range(c.new_low, c.new_high));
    const auto hit = cache.lookup(1, bytes(c.probe));
    EXPECT_EQ(hit && cache.entry(*hit).page == 10u, c.kept);
  }
}

// Keys of several first bytes in one leaf (a sequence copy beside a live row
// count) each keep an entry for it while the leaf's range and neighbour are
// what the entry says; a record that finds the page with another range or
// neighbour drops the other entries naming it, whatever their first byte.
TEST(LeafRangeCache, EntriesOfOtherFirstBytesNamingThePageStayOnlyWhileItsRangeHolds) {
  using testing::bytes;
  struct Case {
    std::string low, high;
    uint32_t right;
    bool kept;
  };
  const Case cases[] = {
      {"a", "z", 7, true},   {"a", "y", 7, false}, {"b", "z", 7, false},
      {"", "z", 7, false},   {"a", "", 7, false},  {"a", "z", 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.low << ", " << c.high << ") right " << c.right);
    LeafRangeCache cache;
    cache.record(1, bytes("b1"), 10, 7, range("a", "z"));
    cache.record(1, bytes("m1"), 10, c.right, range(c.low, c.high));
    const auto first = cache.lookup(1, bytes("b2"));
    EXPECT_EQ(first.has_value(), c.kept);
    const auto second = cache.lookup(1, bytes("m2"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(cache.entry(*second).right, c.right);
  }
}

// A new range takes a free entry while there is one, and only then the
// entry used least recently, a hit counting as a use.
// Removes at one place (tree and leading key bytes) that keep missing stop
// using the cache but for every sixteenth, whose lookup samples whether
// they still miss; a hit takes back one miss, other places keep their own,
// and a cleared cache starts every place afresh.
TEST(LeafRangeCache, RemovesThatKeepMissingSkipTheCacheButForASample) {
  LeafRangeCache cache;
  const auto key = testing::bytes("m-key");
  const auto other = testing::bytes("r-row");
  for (int i = 0; i < 16; ++i) {
    EXPECT_FALSE(cache.skips_remove(1, key)) << i;
    cache.count_remove(1, key, false);
  }
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(cache.skips_remove(1, key), i % 16 != 0) << i;
  EXPECT_FALSE(cache.skips_remove(1, other));
  EXPECT_FALSE(cache.skips_remove(2, key)) << "another tree";
  cache.count_remove(1, key, true);
  EXPECT_FALSE(cache.skips_remove(1, key)) << "a sampled hit";
  cache.count_remove(1, key, false);
  EXPECT_TRUE(cache.skips_remove(1, key)) << "a hit takes back one miss, not the run";
  for (int i = 0; i < 16; ++i) cache.count_remove(1, key, true);
  EXPECT_FALSE(cache.skips_remove(1, key));
  for (int i = 0; i < 15; ++i) cache.count_remove(1, key, false);
  EXPECT_FALSE(cache.skips_remove(1, key));
  cache.count_remove(1, key, false);
  EXPECT_TRUE(cache.skips_remove(1, key));
  cache.clear();
  EXPECT_FALSE(cache.skips_remove(1, key));
  cache.set_enabled(false);
  EXPECT_TRUE(cache.skips_remove(1, other)) << "a disabled cache serves no remove";
}

// Whether a place's removes use the cache follows how often they hit: keys
// in order miss once a leaf and keep using it, keys that hit half the time
// still pay for their lookups, and keys that hit a third of the time (the
// scattered keys of a tree a few times the cache's size) leave it alone.
TEST(LeafRangeCache, RemovesUseTheCacheWhileTheyHitAtLeastHalfTheTime) {
  const struct {
    const char* what;
    int hits;    // of every `period` lookups, the first ones
    int period;
    bool skips;  // most of 1000 removes
  } cases[] = {
      {"one miss a leaf", 49, 50, false},
      {"every other", 1, 2, false},
      {"a third", 1, 3, true},
      {"none", 0, 1, true},
  };
  for (const auto& c : cases) {
    LeafRangeCache cache;
    const auto key = testing::bytes("m-key");
    int lookups = 0;
    for (int i = 0; i < 1000; ++i) {
      if (!cache.skips_remove(1, key)) cache.count_remove(1, key, lookups++ % c.period < c.hits);
    }
    EXPECT_EQ(lookups < 300, c.skips) << c.what << ": " << lookups << " lookups";
  }
}

TEST(LeafRangeCache, ARecordTakesAFreeEntryBeforeTheLeastRecentlyUsed) {
  using testing::bytes;
  LeafRangeCache cache;
  auto key = [](size_t i) { return std::string("k") + static_cast<char>('a' + i); };
  auto record = [&](uint16_t tree, size_t i, uint32_t page) {
    KeyBounds b;
    EXPECT_TRUE(b.low.assign(bytes(key(i))) && b.high.assign(bytes(key(i + 1))));
    cache.record(tree, bytes(key(i)), page, 0, b);
  };
  auto held = [&](uint16_t tree, size_t i) {
    auto hit = cache.lookup(tree, bytes(key(i)));
    return hit ? cache.entry(*hit).page : 0u;
  };
  for (size_t i = 0; i < LeafRangeCache::kEntries; ++i) record(1, i, 100 + static_cast<uint32_t>(i));
  cache.invalidate(1, 105);
  cache.invalidate(1, 110);
  record(2, 0, 200);
  record(2, 1, 201);
  for (size_t i = 0; i < LeafRangeCache::kEntries; ++i) {
    EXPECT_EQ(held(1, i), i == 5 || i == 10 ? 0u : 100 + i) << key(i);
  }
  // Every entry is in use: the lookups above used the tree-1 ranges after
  // the tree-2 ones were recorded, so those go first, then the oldest hit.
  record(3, 0, 300);
  record(3, 1, 301);
  EXPECT_EQ(held(2, 0), 0u);
  EXPECT_EQ(held(2, 1), 0u);
  record(3, 2, 302);
  EXPECT_EQ(held(1, 0), 0u);
  EXPECT_EQ(held(1, 1), 101u);
  EXPECT_EQ(held(3, 0), 300u);
  EXPECT_EQ(held(3, 2), 302u);
}

}  // namespace
}  // namespace dravino::kernel

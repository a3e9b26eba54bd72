#include "core/kernel/btree.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/kernel/btree_cuts.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/tree_page.h"
#include "support/allocation_verdict.h"
#include "support/tree_fixture.h"

// Counts heap allocations through the failing allocator's verdict (this
// program replaces the global allocator, operator new), to show that a
// restructuring allocates nothing once the thread's workspace exists.
namespace {
std::atomic<uint64_t> allocations{0};

bool counted() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return false;
}
}  // namespace

namespace dravino::kernel {
namespace {

using testing::bytes;
using testing::text;
using testing::TreeFixture;
using Records = std::vector<std::pair<std::string, std::string>>;

std::string filled(size_t n, char c = 'v') { return std::string(n, c); }

// A leaf built by hand from records in key order.
uint32_t build_leaf(BufferPool& pool, uint16_t tree_id, const Records& records, uint32_t link = 0) {
  auto pin = pool.allocate_page();
  EXPECT_TRUE(pin);
  Page page = Page::init(pin->page().bytes(), PageKind::Leaf, tree_id, pin->page_no());
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t buffer[kMaxLeafRecord];
    size_t n = LeafRecord::encode(buffer, bytes(records[i].first), bytes(records[i].second), true);
    EXPECT_TRUE(page.insert_record(i, {buffer, n}));
  }
  page.set_link(link);
  return pin->page_no();
}

// An interior page over `leftmost` and (separator, child) pairs.
uint32_t build_interior(BufferPool& pool, uint16_t tree_id, uint32_t leftmost,
                        const std::vector<std::pair<std::string, uint32_t>>& records) {
  auto pin = pool.allocate_page();
  EXPECT_TRUE(pin);
  Page page = Page::init(pin->page().bytes(), PageKind::Interior, tree_id, pin->page_no());
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t buffer[PAGE_SIZE];
    size_t n = InteriorRecord::encode(buffer, bytes(records[i].first), records[i].second);
    EXPECT_TRUE(page.insert_record(i, {buffer, n}));
  }
  page.set_link(leftmost);
  return pin->page_no();
}

// A value whose compact record with a 2-byte key takes `used` bytes with its slot.
std::string sized(size_t used) { return filled(used - 8); }

// Both trees have the same root and every page byte for byte.
void expect_same_pages(TreeFixture& a, TreeFixture& b) {
  ASSERT_EQ(a.root, b.root);
  ASSERT_EQ(a.pool->page_count(), b.pool->page_count());
  for (uint32_t page = 2; page < b.pool->page_count(); ++page) {
    auto x = a.pool->read_pin(page);
    auto y = b.pool->read_pin(page);
    ASSERT_TRUE(x && y);
    ASSERT_TRUE(std::ranges::equal(x->page().bytes(), y->page().bytes())) << "page " << page;
  }
}

// The separator keys of the root, in order.
std::vector<std::string> root_separators(TreeFixture& f) {
  auto pin = f.pool->read_pin(f.root);
  EXPECT_TRUE(pin);
  std::vector<std::string> keys;
  const uint8_t* p = pin->page().bytes().data();
  for (size_t i = 0; i < tree_page::count(p); ++i) {
    keys.push_back(text(InteriorRecord::key_of(tree_page::record(p, i))));
  }
  return keys;
}

bool is_leaf_root(TreeFixture& f) {
  auto pin = f.pool->read_pin(f.root);
  return pin && tree_page::is_leaf(pin->page().bytes().data());
}

TEST(BTreeRecords, InlineLimitAndOverflowPages) {
  struct Case {
    size_t key_len;
    size_t value_len;
    uint32_t chain_pages;
  };
  const Case cases[] = {{10, 4038, 0}, {10, 4039, 1}, {10, 8100, 2}, {10, 8101, 3}, {4036, 13, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key_len << "-byte key, " << c.value_len << "-byte value");
    TreeFixture f;
    const uint32_t before = f.pool->page_count();
    std::string key = filled(c.key_len, 'k');
    std::string value(c.value_len, '\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7);
    f.put(key, value);
    EXPECT_EQ(f.pool->page_count() - before, c.chain_pages);
    EXPECT_EQ(f.get(key), value);
    EXPECT_EQ(testing::check_tree(*f.pool, f.root, f.tree_id).error, "");
  }
}

TEST(BTreeRecords, RecordsBeyondTheLimitsWriteNothing) {
  // A value one byte longer than an overflow reference can name, mapped
  // without memory behind it: it must be refused before a byte is read.
  const size_t huge = size_t{1} << 32;
  void* mapped = ::mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const std::string key = filled(4037, 'k');
  const std::string value = filled(100);
  const std::pair<std::span<const uint8_t>, std::span<const uint8_t>> cases[] = {
      {bytes(key), bytes(value)},
      {bytes("k"), {static_cast<const uint8_t*>(mapped), huge}},
  };
  for (const auto& [k, v] : cases) {
    TreeFixture f;
    const uint32_t before = f.pool->page_count();
    auto t = f.tree();
    auto r = t.insert(k, v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), KernelError::Kind::TooLarge);
    EXPECT_EQ(f.pool->page_count(), before);
    EXPECT_EQ(f.pool->retired_count(), 0u);
  }
  ::munmap(mapped, huge);
}

TEST(BTreeRecords, OverflowValueAboveAllowanceIsRefusedBeforeWriting) {
  TreeFixture f;
  ResourceLimits limits;
  limits.data_bytes = uint64_t{1} << 40;
  limits.tracked_pages = 1 << 20;
  limits.wal_reserve = 10000;
  f.pool->set_limits(limits);
  f.put("fits", filled(10000));
  const uint32_t before = f.pool->page_count();
  auto t = f.tree();
  auto r = t.insert(bytes("over"), bytes(filled(10001)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "resource limit: overflow value exceeds record allowance; reduce the transaction, release old "
            "snapshots, or export to a larger store");
  EXPECT_EQ(f.pool->page_count(), before);
}

TEST(BTreeRecords, CompactFormsAndRecordChecks) {
  uint8_t out[64];
  const uint8_t int_key[] = {0x82, 0x01, 0x02};
  size_t n = LeafRecord::encode(out, int_key, bytes("v"), true);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{0xFF, 0x82, 0x01, 0x02, 'v'}));
  const uint8_t long_key[] = {0x82, 0x01, 0x02, 0x03};
  n = LeafRecord::encode(out, long_key, bytes("v"), true);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{0x04, 0x40, 0x82, 1, 2, 3, 'v'}));
  n = LeafRecord::encode(out, {}, bytes("v"), true);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{0x00, 0x40, 'v'}));
  LeafEntry e = LeafRecord::decode({out, n});
  EXPECT_TRUE(e.key.empty());
  EXPECT_EQ(text(e.value), "v");

  struct Case {
    std::vector<uint8_t> record;
    const char* why;
  };
  const Case cases[] = {
      {{0x01}, "record has no key length"},
      {{0xFF, 0x83, 1}, "compact integer key crosses its slot"},
      {{0x05, 0x40, 'a'}, "compact key crosses its slot"},
      {{0x05, 0x00, 'a'}, "record key crosses its slot"},
      {{0x01, 0x00, 'a', 0x00}, "leaf record has no value length"},
      {{0x01, 0x00, 'a', 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, "overflow marker has trailing bytes"},
      {{0x01, 0x00, 'a', 0xFF, 0xFF, 1, 2, 3}, "overflow marker crosses its slot"},
      {{0x01, 0x00, 'a', 0x02, 0x00, 'x'}, "leaf value length does not match its slot"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, PAGE_SIZE> buffer{};
    Page page = Page::init(buffer, PageKind::Leaf, 1, 9);
    ASSERT_TRUE(page.insert_record(0, c.record));
    auto r = verify_tree_records(buffer.data());
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error(), KernelError::corrupt(9, c.why));
  }
}

TEST(BTreeOverflow, CycleOfEmptyPiecesIsReported) {
  TreeFixture f;
  auto pin = f.pool->allocate_page();
  ASSERT_TRUE(pin);
  const uint32_t p = pin->page_no();
  uint8_t* b = Page::init(pin->page().bytes(), PageKind::Overflow, 0, p).bytes().data();
  store_u32(b + kOverflowNextAt, p);
  pin->release();
  uint8_t ref[kOverflowRefSize];
  OverflowRef{5, p, 0}.encode(ref);
  auto r = BTree::read_value(*f.pool, ref);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), KernelError::corrupt(p, "overflow chain cycles"));

  OverflowRef{0, 0, 0}.encode(ref);
  auto empty = BTree::read_value(*f.pool, ref);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  OverflowRef{3, 0, 0}.encode(ref);
  EXPECT_EQ(BTree::read_value(*f.pool, ref).error(), KernelError::corrupt(0, "overflow value fails its checksum"));
}

TEST(BTreeOverflow, DirectAndPoolPathsGiveTheSameBytes) {
  TreeFixture f;
  std::string value(3 * 4050 - 17, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 31 + 5);
  f.put("big", value);
  EXPECT_EQ(f.get("big"), value);  // chain pages in the pool
  ASSERT_TRUE(f.pool->flush_all());

  auto fresh = BufferPool::create(f.pager, 1 << 20, true);
  ASSERT_TRUE(fresh);
  BTree t(**fresh, f.root, f.tree_id);
  const uint64_t reads = f.pager->io_counters()->reads.load();
  auto got = t.get(bytes("big"));
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(text(**got), value);
  // One read for the leaf, one for the whole chain, which stays out of the pool.
  EXPECT_EQ(f.pager->io_counters()->reads.load() - reads, 2u);
  EXPECT_EQ((*fresh)->stats().misses, 1u);
}

TEST(BTreeCuts, ChooseCutsExamples) {
  struct Case {
    std::vector<uint32_t> sizes;
    size_t target;
    std::optional<std::vector<size_t>> cuts;
  };
  const Case cases[] = {
      {{100, 100, 4000, 100}, 2, std::vector<size_t>{0, 2, 3, 4}},
      {{100, 100, 4000, 100}, 1, std::nullopt},
      {{1000, 1000, 1000, 1000, 1000, 1000}, 2, std::vector<size_t>{0, 3, 6}},
      {{3000, 500, 500, 500}, 2, std::vector<size_t>{0, 1, 4}},
      {{10, 10, 10}, 2, std::vector<size_t>{0, 1, 3}},
      {{10, 0}, 2, std::nullopt},
      {{4057}, 1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_cuts(c.sizes, c.target), c.cuts);

  std::vector<uint32_t> eleven_plus_one(12, 364);
  EXPECT_EQ(choose_interior_split(eleven_plus_one), 6u);
  // No cut fits when the record that moves up is counted on the right, yet
  // the right page never holds it: cutting before it still fits.
  EXPECT_EQ(choose_interior_split(std::vector<uint32_t>{2000, 4056, 2000}), 1u);
  EXPECT_EQ(choose_interior_split(std::vector<uint32_t>{2000, 4057}), std::nullopt);
  EXPECT_EQ(choose_interior_split(std::vector<uint32_t>{100}), std::nullopt);
}

// The rule of choose_cuts walked out over every candidate, without its
// bisections: each page comes closest to an even share of what is left,
// the smallest cut on ties, among the cuts that leave the rest few enough
// pages (counted by packing each page full).
std::optional<std::vector<size_t>> walked_cuts(const std::vector<uint32_t>& sizes, size_t target) {
  const size_t n = sizes.size();
  std::vector<uint64_t> prefix(n + 1, 0);
  for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + sizes[i];
  auto pages_from = [&](size_t j) {
    size_t pages = 0;
    for (uint64_t fill = kPageRecordBytes + 1; j < n; ++j) {
      if (fill + sizes[j] > kPageRecordBytes) {
        ++pages;
        fill = 0;
      }
      fill += sizes[j];
    }
    return pages;
  };
  const size_t count = std::max(pages_from(0), target);
  if (count > n || count > target + 1) return std::nullopt;
  std::vector<size_t> cuts{0};
  for (size_t m = 0; m + 1 < count; ++m) {
    const size_t f = cuts.back();
    const uint64_t ideal = (prefix[n] - prefix[f]) / (count - m);
    std::optional<size_t> best;
    uint64_t best_gap = 0;
    for (size_t e = f + 1; e <= n - (count - m - 1); ++e) {
      if (prefix[e] - prefix[f] > kPageRecordBytes || pages_from(e) > count - m - 1) continue;
      const uint64_t share = prefix[e] - prefix[f];
      const uint64_t gap = share > ideal ? share - ideal : ideal - share;
      if (!best || gap < best_gap) {
        best = e;
        best_gap = gap;
      }
    }
    if (!best) return std::nullopt;
    cuts.push_back(*best);
  }
  cuts.push_back(n);
  return cuts;
}

// The pages a redistribution or split writes follow from these cuts, so the
// chooser must keep to its rule exactly on runs of every shape.
TEST(BTreeCuts, ChooseCutsKeepsToTheWalkedRule) {
  std::mt19937 random(5);
  CutScratch scratch;
  std::vector<size_t> cuts;
  for (int round = 0; round < 3000; ++round) {
    const size_t n = 1 + random() % 160;
    const uint32_t widest = round % 3 == 0 ? 4056 : round % 3 == 1 ? 400 : 60;
    std::vector<uint32_t> sizes(n);
    for (auto& z : sizes) z = 1 + random() % widest;
    const size_t target = 1 + random() % 3;
    const auto expected = walked_cuts(sizes, target);
    ASSERT_EQ(choose_cuts(sizes, target, scratch, cuts), expected.has_value()) << "round " << round;
    if (expected) {
      ASSERT_EQ(cuts, *expected) << "round " << round;
    }
  }
}

TEST(BTreeSplit, SeparatorTooLongForAnInteriorPageIsTooLarge) {
  TreeFixture f;
  f.put("a", "1");
  auto t = f.tree();
  auto r = t.insert(bytes(filled(4047, 'b')), bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), KernelError::Kind::TooLarge);
}

// Keys of up to 4040 bytes make separators that share no interior page
// evenly; every such insert must still find a split, and deletes a merge.
TEST(BTreeSplit, LongKeysAlwaysFindAnInteriorSplit) {
  TreeFixture f;
  std::mt19937_64 rng(3);
  std::map<std::string, std::string> model;
  for (int i = 0; i < 300; ++i) {
    std::string key(1 + rng() % 4040, 'a');
    for (char& c : key) c = static_cast<char>('a' + rng() % 3);
    std::string value(rng() % 8, 'v');
    ASSERT_NO_FATAL_FAILURE(f.put(key, value)) << "insert " << i;
    model[key] = value;
  }
  auto shape = testing::check_tree(*f.pool, f.root, f.tree_id);
  ASSERT_EQ(shape.error, "");
  EXPECT_EQ(shape.entries, model.size());
  EXPECT_GE(shape.depth, 3u);
  bool drop = false;
  for (const auto& [key, value] : model) {
    EXPECT_EQ(f.get(key), value);
    drop = !drop;
    if (drop) {
      EXPECT_TRUE(f.remove(key));
    }
  }
  shape = testing::check_tree(*f.pool, f.root, f.tree_id);
  EXPECT_EQ(shape.error, "");
  EXPECT_EQ(shape.entries, model.size() / 2);
}

TEST(BTreeSplit, NoTwoWayCutGivesThreeLeaves) {
  TreeFixture f;
  f.put("a1", sized(2000));
  f.put("a3", sized(2000));
  f.put("a2", sized(2100));
  auto shape = testing::check_tree(*f.pool, f.root, f.tree_id);
  EXPECT_EQ(shape.error, "");
  EXPECT_EQ(shape.leaves, 3u);
  EXPECT_EQ(shape.interiors, 1u);
  EXPECT_EQ(f.get("a2"), sized(2100));
}

TEST(BTreeSplit, FullLeafSharesWithItsSiblingBeforeSplitting) {
  TreeFixture f;
  Records left;
  for (int i = 0; i < 4; ++i) left.push_back({"a" + std::to_string(i), sized(1000)});
  uint32_t r = build_leaf(*f.pool, 1, {{"b0", sized(500)}});
  uint32_t l = build_leaf(*f.pool, 1, left, r);
  f.root = build_interior(*f.pool, 1, l, {{"b0", r}});
  f.hint.set(r);
  const uint32_t pages = f.pool->page_count();
  f.put("a15", sized(500));
  EXPECT_EQ(f.pool->page_count(), pages);
  EXPECT_FALSE(f.hint.valid);
  auto shape = testing::check_tree(*f.pool, f.root, f.tree_id, false);
  EXPECT_EQ(shape.error, "");
  EXPECT_EQ(shape.leaves, 2u);
  EXPECT_EQ(f.get("a15"), sized(500));
}

// A redistribution writes only what it changes: the sibling that keeps its
// records keeps its image, and the parent takes a separator of another
// length where it lies. The kept sibling's cached range goes all the same,
// since its separator moved: a key below the new one must not reach it.
TEST(BTreeSplit, RedistributionRewritesOnlyThePagesItChanges) {
  TreeFixture f;
  uint32_t b = build_leaf(*f.pool, 1, {{"c5", sized(1000)}, {"c7", sized(1000)}});
  const Records full = {{"b0", sized(1000)}, {"b2", sized(1000)}, {"b4", sized(1000)}, {"b6", sized(1000)}};
  uint32_t l = build_leaf(*f.pool, 1, full, b);
  uint32_t a = build_leaf(*f.pool, 1, {{"a0", sized(1000)}}, l);
  f.root = build_interior(*f.pool, 1, a, {{"b0", l}, {"c", b}});
  f.put("c6", sized(1000));  // caches b's range ["c", end)
  auto image = [&](uint32_t page_no) {
    auto pin = f.pool->read_pin(page_no);
    EXPECT_TRUE(pin);
    auto bytes = pin->page().bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  const auto b_before = image(b);
  const auto a_before = image(a);
  const uint32_t pages = f.pool->page_count();

  f.put("b3", sized(1000));  // nine records of 1000 bytes: three to a page
  EXPECT_EQ(f.pool->page_count(), pages);
  EXPECT_EQ(image(b), b_before);
  EXPECT_NE(image(a), a_before);
  EXPECT_EQ(root_separators(f), (std::vector<std::string>{"b3", "c5"}));

  f.put("c0", "low");
  auto shape = testing::check_tree(*f.pool, f.root, f.tree_id, false);
  EXPECT_EQ(shape.error, "");
  EXPECT_EQ(shape.leaves, 3u);
  for (const char* key : {"a0", "b0", "b3", "b6", "c0", "c5", "c7"}) EXPECT_NE(f.get(key), "<absent>") << key;
}

// In a full parent one new separator may be longer than the one it replaces
// as long as another gets shorter: the parent never holds both at once.
TEST(BTreeSplit, RedistributionReplacesSeparatorsWithinAFullParent) {
  TreeFixture f;
  // Padding leaves whose separators fill the parent up to exactly 4056 bytes
  // of records and slots, built from the right so that each links onwards.
  std::vector<std::string> padding;
  for (char c = 'd'; c <= 'n'; ++c) padding.push_back(c + filled(349, 'x'));
  padding.push_back("z" + filled(44, 'x'));
  std::vector<std::pair<std::string, uint32_t>> tail;
  uint32_t next = 0;
  for (size_t k = padding.size(); k-- > 0;) {
    next = build_leaf(*f.pool, 1, {{padding[k], "p"}}, next);
    tail.insert(tail.begin(), {padding[k], next});
  }
  uint32_t b = build_leaf(*f.pool, 1, {{"c5", sized(1000)}, {"c6", sized(1000)}, {"c7", sized(1000)}}, next);
  const Records full = {{"b0", sized(1000)}, {"b2", sized(1000)}, {"b4", sized(1000)}, {"b6", sized(1000)}};
  uint32_t l = build_leaf(*f.pool, 1, full, b);
  uint32_t a = build_leaf(*f.pool, 1, {{"a0", sized(1000)}}, l);
  std::vector<std::pair<std::string, uint32_t>> separators = {
      {"b", l},                      // 11 bytes with its slot, "b3" next
      {"c" + filled(19, '0'), b},  // 30 bytes, "c5" next
  };
  separators.insert(separators.end(), tail.begin(), tail.end());
  f.root = build_interior(*f.pool, 1, a, separators);
  {
    auto parent = f.pool->read_pin(f.root);
    ASSERT_TRUE(parent);
    ASSERT_EQ(parent->page().free_space(), 0u);
  }

  const uint32_t pages = f.pool->page_count();
  f.put("b3", sized(1000));
  EXPECT_EQ(f.pool->page_count(), pages) << "redistributed, not split";
  auto separators_now = root_separators(f);
  ASSERT_GE(separators_now.size(), 2u);
  EXPECT_EQ(separators_now[0], "b3");
  EXPECT_EQ(separators_now[1], "c5");
  EXPECT_EQ(testing::check_tree(*f.pool, f.root, f.tree_id, false).error, "");
  EXPECT_EQ(f.get("b3"), sized(1000));
}

TEST(BTreeSplit, RestructuringAllocatesNothingOnceTheWorkspaceExists) {
  TreeFixture f;
  Records left;
  for (int i = 0; i < 4; ++i) left.push_back({"a" + std::to_string(i), sized(1000)});
  auto two_leaves = [&] {
    uint32_t r = build_leaf(*f.pool, 1, {{"b0", sized(500)}});
    uint32_t l = build_leaf(*f.pool, 1, left, r);
    return build_interior(*f.pool, 1, l, {{"b0", r}});
  };
  f.root = two_leaves();
  f.put("a15", sized(500));  // creates this thread's workspace
  f.root = two_leaves();
  auto t = f.tree();
  const std::string value = sized(500);
  dravino::testing::set_allocation_verdict(counted);
  allocations = 0;
  auto ok = t.insert(bytes("a15"), bytes(value));
  dravino::testing::set_allocation_verdict(nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(allocations.load(), 0u);

  // A split adds a page; only the pool's own bookkeeping of that page may
  // allocate.
  f.root = build_leaf(*f.pool, 1, left);
  t = f.tree();
  const uint32_t pages = f.pool->page_count();
  dravino::testing::set_allocation_verdict(counted);
  allocations = 0;
  ok = t.insert(bytes("a15"), bytes(value));
  dravino::testing::set_allocation_verdict(nullptr);
  ASSERT_TRUE(ok);
  EXPECT_LE(allocations.load(), uint64_t{f.pool->page_count() - pages});
}

TEST(BTreeInsert, AscendingKeysTakeTheFastPaths) {
  for (bool cache_on : {true, false}) {
    SCOPED_TRACE(cache_on ? "cache on" : "cache off");
    TreeFixture f;
    f.cache.set_enabled(cache_on);
    const int n = 300;
    for (int i = 0; i < n; ++i) {
      std::string key = std::to_string(100000 + i);
      f.put(key, filled(60));
    }
    auto shape = testing::check_tree(*f.pool, f.root, f.tree_id);
    EXPECT_EQ(shape.error, "");
    EXPECT_EQ(shape.entries, uint64_t(n));
    // 300 records of 72 bytes (slots included) fill 6 leaves when append splits leave full leaves.
    EXPECT_EQ(shape.leaves, 6u);
    const uint64_t fast = cache_on ? f.cache.fast_inserts() : f.counters.hits;
    EXPECT_GE(fast, uint64_t(n - 2 * shape.leaves));
    if (!cache_on) {
      EXPECT_EQ(f.cache.fast_inserts(), 0u);
    }
  }
}

TEST(BTreeInsert, ReplacingRetiresTheOldChain) {
  TreeFixture f;
  f.put("k", filled(9000));
  f.put("k", "small");
  EXPECT_EQ(f.get("k"), "small");
  EXPECT_EQ(f.pool->retired_count(), 3u);
  EXPECT_EQ(testing::check_tree(*f.pool, f.root, f.tree_id).error, "");
}

// A replace writes over the old record when it is inline and the new one is
// no longer; otherwise the old record leaves a hole that the leaf compacts
// only when it needs the room. Either way, through the leaf-range cache or a
// descent, every key holds its newest value and the tree stays sound.
TEST(BTreeInsert, ReplacesInPlaceOrThroughAHole) {
  struct Step {
    const char* what;
    size_t length;  // of the new value; 0 keeps the old length
  };
  const Step steps[] = {
      {"same length", 0}, {"shorter", 20},           {"longer again", 60}, {"much longer", 200},
      {"overflow", 9000}, {"inline after chain", 40}, {"same length", 0},   {"shortest", 1},
  };
  for (bool cache_on : {true, false}) {
    SCOPED_TRACE(cache_on ? "cache on" : "cache off");
    TreeFixture f;
    f.cache.set_enabled(cache_on);
    std::map<std::string, std::string> model;
    const int keys = 200;
    size_t length = 60;
    char fill = 'a';
    for (int i = 0; i < keys; ++i) {
      const std::string key = std::to_string(1000 + i);
      f.put(key, model[key] = filled(length));
    }
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      if (step.length != 0) length = step.length;
      ++fill;
      // Every third key, so that replaced records sit between untouched ones.
      for (int i = 0; i < keys; i += 3) {
        const std::string key = std::to_string(1000 + i);
        f.put(key, model[key] = filled(length, fill));
      }
      for (const auto& [key, value] : model) ASSERT_EQ(f.get(key), value) << key;
      auto shape = testing::check_tree(*f.pool, f.root, f.tree_id);
      ASSERT_EQ(shape.error, "");
      EXPECT_EQ(shape.entries, uint64_t(keys));
    }
  }
}

TEST(BTreeLookup, DamagedChildPointersAreCorrupt) {
  TreeFixture f;
  auto pin = f.pool->allocate_page();
  ASSERT_TRUE(pin);
  const uint32_t loop = pin->page_no();
  Page::init(pin->page().bytes(), PageKind::Interior, 1, loop).set_link(loop);
  pin->release();
  BTree looping(*f.pool, loop, 1);
  auto r = looping.get(bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), KernelError::corrupt(loop, "tree descent is deeper than the file has pages"));

  const uint32_t beyond = build_interior(*f.pool, 1, f.root, {{"m", f.pool->page_count() + 1}});
  BTree outside(*f.pool, beyond, 1);
  EXPECT_TRUE(outside.get(bytes("a")));
  EXPECT_EQ(outside.get(bytes("z")).error(),
            KernelError::corrupt(beyond, "interior child pointer is outside the data file"));
  EXPECT_EQ(BTree(*f.pool, f.root, 2).get(bytes("a")).error(),
            KernelError::corrupt(f.root, "page belongs to another tree"));
}

// A page search answers as the bytes' order does for keys of every length
// around the 16 and 24 bytes a long search key is compared in: keys equal
// but for their first, ninth, seventeenth or last byte, keys that are
// prefixes of each other, and short keys among long ones. Each page key and
// its neighbours (one byte more or less at the end, cut short, extended) are
// searched in a leaf and an interior page of the same keys.
TEST(BTreeLookup, PageSearchesFollowTheByteOrderOfLongKeys) {
  const std::string head = "\x50\x81\x05key-0123456789abcdef";  // 23 bytes
  std::vector<std::string> keys = {"\x50", "\x50\x81", head.substr(0, 15), head.substr(0, 16), head.substr(0, 17),
                                   head, head + "0", head + std::string(17, 'z'), "\x51" + head.substr(1)};
  for (const size_t at : {0, 8, 15, 16, 20, 22}) {
    for (const int delta : {-1, 1}) {
      std::string k = head;
      k[at] = static_cast<char>(static_cast<uint8_t>(k[at]) + delta);
      keys.push_back(k);
    }
  }
  std::string high = head;
  high[22] = '\xff';
  keys.push_back(high);
  keys.push_back(high + std::string(1, '\0'));
  std::ranges::sort(keys);
  keys.erase(std::ranges::unique(keys).begin(), keys.end());

  std::vector<std::string> probes = keys;
  for (const std::string& k : keys) {
    probes.push_back(k + std::string(1, '\0'));
    probes.push_back(k + "\xff");
    probes.push_back(k.substr(0, k.size() - 1));
    std::string less = k;
    less.back() = static_cast<char>(static_cast<uint8_t>(less.back()) - 1);
    probes.push_back(less);
  }

  TreeFixture f;
  Records records;
  std::vector<std::pair<std::string, uint32_t>> separators;
  for (const std::string& k : keys) {
    records.emplace_back(k, "v");
    separators.emplace_back(k, f.root);
  }
  auto leaf = f.pool->read_pin(build_leaf(*f.pool, 1, records));
  auto interior = f.pool->read_pin(build_interior(*f.pool, 1, f.root, separators));
  ASSERT_TRUE(leaf && interior);
  const uint8_t* l = leaf->page().bytes().data();
  const uint8_t* in = interior->page().bytes().data();
  for (const std::string& probe : probes) {
    SCOPED_TRACE(fmt::format("probe {:02x}", fmt::join(bytes(probe), " ")));
    const auto first_not_below = static_cast<size_t>(std::ranges::lower_bound(keys, probe) - keys.begin());
    const auto first_above = static_cast<size_t>(std::ranges::upper_bound(keys, probe) - keys.begin());
    EXPECT_EQ(tree_page::search_leaf(l, bytes(probe)), first_not_below);
    EXPECT_EQ(tree_page::search_interior(in, bytes(probe)), first_above);
  }
}

// Keys "1".."9" (or the given count), values "v1".. .
void put_digits(TreeFixture& f, int count) {
  for (int i = 1; i <= count; ++i) f.put(std::to_string(i), "v" + std::to_string(i));
}

// A read through a remembered leaf range sees what a descent sees while
// splits, redistributions, merges and freed pages move the ranges under it:
// every key of a random workload is read back after each write, and each
// answer is the model's.
TEST(BTreeLookup, ReadsThroughTheLeafCacheMatchTheModel) {
  TreeFixture f;
  std::map<std::string, std::string> model;
  std::mt19937 random(7);
  uint64_t read_hits = 0;
  for (int step = 0; step < 1500; ++step) {
    const std::string key = fmt::format("k{:03}", random() % 400);
    if (random() % 3 == 0) {
      EXPECT_EQ(f.remove(key), model.erase(key) == 1);
    } else {
      const std::string value = filled(1 + random() % (step % 200 == 0 ? 1500 : 300), char('a' + step % 26));
      f.put(key, value);
      model[key] = value;
    }
    const uint64_t hits = f.cache.hits();
    for (int probe = 0; probe < 4; ++probe) {
      const std::string read = fmt::format("k{:03}", random() % 400);
      const auto found = model.find(read);
      ASSERT_EQ(f.get(read), found == model.end() ? "<absent>" : found->second) << "step " << step;
    }
    read_hits += f.cache.hits() - hits;
  }
  EXPECT_EQ(testing::check_tree(*f.pool, f.root, f.tree_id).error, "");
  EXPECT_GT(read_hits, 1000u);  // most reads took no descent
}

// Records of two first bytes in one leaf below an interior page, rewritten
// in turn as commits rewrite a sequence copy and a live row count: the
// rewrites take the cached leaf, and each still leaves that leaf dirty for
// the write-back, with its new bytes.
TEST(BTreeInsert, RecordsOfTwoFirstBytesInOneLeafRewriteThroughTheCacheAndStayLogged) {
  TreeFixture f;
  for (int i = 0; i < 200; ++i) {
    f.put(fmt::format("a{:03}", i), filled(100));
    f.put(fmt::format("z{:03}", i), filled(100));
  }
  f.put("b-copy", filled(900, 'x'));
  f.put("h-count", filled(16, 'x'));
  ASSERT_GE(testing::check_tree(*f.pool, f.root, f.tree_id).depth, 1u) << "the leaf has an interior page above it";
  ASSERT_TRUE(f.pool->flush_all());
  const uint64_t before = f.cache.fast_inserts();
  for (int round = 0; round < 8; ++round) {
    const std::string key = round % 2 == 0 ? "b-copy" : "h-count";
    const std::string value = filled(key == "b-copy" ? 900 : 16, static_cast<char>('a' + round));
    f.put(key, value);
    EXPECT_EQ(f.pool->dirty_frame_count(), 1u) << "round " << round;
    ASSERT_TRUE(f.pool->flush_all());
    EXPECT_EQ(f.get(key), value) << "round " << round;
  }
  EXPECT_GE(f.cache.fast_inserts() - before, 6u);
}

// A read that remembers its leaf lets the write of the same key that follows
// skip the descent; the write must still land exactly where a descent puts
// it. Two trees take the same random writes, one reading each key that way
// first: every page ends byte for byte the same.
TEST(BTreeInsert, AWriteAfterARememberingReadLandsWhereADescentPutsIt) {
  TreeFixture plain;
  TreeFixture remembering;
  std::mt19937 random(11);
  uint64_t puts = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::string key = fmt::format("key-{:016x}", (random() % 3000) * 0x9E3779B97F4A7C15ull);
    if (random() % 5 == 0) {
      ASSERT_EQ(plain.remove(key), remembering.remove(key));
      continue;
    }
    const std::string value = filled(1 + random() % (step % 300 == 0 ? 5000 : 120), char('a' + step % 26));
    plain.put(key, value);
    ASSERT_TRUE(remembering.tree().get(bytes(key), true));
    remembering.put(key, value);
    ++puts;
  }
  // Only a write that needs a split or a longer record's room descends.
  EXPECT_GT(remembering.cache.fast_inserts(), puts / 2);
  ASSERT_EQ(testing::check_tree(*remembering.pool, remembering.root, remembering.tree_id).error, "");
  expect_same_pages(remembering, plain);
}

// A write through a remembered leaf tries first the slot after the one the
// leaf's last write took; it must land exactly where a descent's search puts
// it whichever way the run goes. Runs in key order over every key (a rewrite
// of each row, same length and longer), inserts in order between the keys
// held, a run in descending order and scattered keys, each on two trees, one
// without the cache: every page ends byte for byte the same.
TEST(BTreeInsert, RunsInKeyOrderThroughTheCacheLandWhereADescentPutsThem) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture cached;
  auto key_of = [](int k) { return fmt::format("row-{:06}", k); };
  auto both = [&](int k, const std::string& value) {
    plain.put(key_of(k), value);
    cached.put(key_of(k), value);
  };
  const int keys = 3000;
  for (int k = 0; k < keys; k += 2) both(k, filled(40));
  struct Run {
    const char* what;
    int first, last, step;  // keys first, first + step, ... while not past last
    size_t length;
    bool splits;  // the run needs room that only a descent's split makes
  };
  const Run runs[] = {
      {"rewrite in order", 0, keys - 2, 2, 40, false},
      {"inserts between the keys held", 1, keys / 2 - 1, 2, 40, true},
      {"rewrite in order, longer", 0, keys - 1, 1, 56, true},
      {"inserts in descending order", keys - 1, keys / 2 + 1, -2, 40, true},
      {"rewrite of every third key, shorter", 0, keys - 1, 3, 30, false},
  };
  char fill = 'a';
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    ++fill;
    const uint64_t fast = cached.cache.fast_inserts();
    int writes = 0;
    for (int k = run.first; run.step > 0 ? k <= run.last : k >= run.last; k += run.step, ++writes) {
      both(k, filled(run.length, fill));
    }
    EXPECT_GT(cached.cache.fast_inserts() - fast, uint64_t(writes) / (run.splits ? 8 : 2))
        << "the writes a leaf has room for skip the descent";
    std::mt19937 random(static_cast<unsigned>(writes));
    for (int i = 0; i < 50; ++i) both(static_cast<int>(random() % keys), filled(1 + random() % 60, fill));
    ASSERT_EQ(testing::check_tree(*cached.pool, cached.root, cached.tree_id).error, "");
    expect_same_pages(cached, plain);
  }
}

// A key written again right after itself is tried first at the slot after
// its own, which holds the next key: the write must find and replace its
// own record, not place the key a second time beside it. Each rewrite is
// no longer than the last, so every one of them fits where the record lies;
// the last keeps its length, which the cache path copies over the old bytes
// and must leave every page as the descent's overwrite does.
TEST(BTreeInsert, AKeyWrittenTwiceInARowReplacesItsOwnRecord) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture cached;
  auto both = [&](int k, const std::string& value) {
    const std::string key = fmt::format("row-{:04}", k);
    plain.put(key, value);
    cached.put(key, value);
  };
  for (int k = 0; k < 300; ++k) both(k, filled(40));
  const uint64_t fast = cached.cache.fast_inserts();
  int writes = 0;
  for (int k = 0; k < 300; k += 7, writes += 3) {
    both(k, filled(30, 'a'));
    both(k, filled(20, 'b'));
    both(k, filled(20, 'c'));
  }
  EXPECT_GT(cached.cache.fast_inserts() - fast, uint64_t(writes) / 2) << "the rewrites skip the descent";
  ASSERT_EQ(testing::check_tree(*cached.pool, cached.root, cached.tree_id).error, "");
  expect_same_pages(cached, plain);
  for (int k = 0; k < 300; k += 7) EXPECT_EQ(cached.get(fmt::format("row-{:04}", k)), filled(20, 'c'));
}

// A remove finds its leaf through a remembered range when it can, and keeps
// the ranges it does not move; it must still leave every page as a tree
// without the cache does. Runs of removes in key order (a DELETE's walk)
// beside puts of scattered keys, with long values now and then, so that
// leaves underflow, rebalance and split in between.
TEST(BTreeDelete, RemovesThroughTheLeafCacheLeaveThePagesADescentLeaves) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture cached;
  std::mt19937 random(5);
  const auto key_of = [](uint64_t k) { return fmt::format("key-{:06}", k); };
  uint64_t removes = 0;
  uint64_t remove_hits = 0;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 150; ++i) {
      const std::string key = key_of(random() % 4000);
      const std::string value = filled(1 + random() % (i % 50 == 0 ? 3000 : 200), char('a' + i % 26));
      plain.put(key, value);
      cached.put(key, value);
    }
    const uint64_t from = random() % 4000;
    const uint64_t hits = cached.cache.hits();
    for (uint64_t k = from; k < from + 300; ++k) {
      const bool present = plain.remove(key_of(k));
      ASSERT_EQ(cached.remove(key_of(k)), present) << key_of(k);
      removes += present ? 1 : 0;
    }
    remove_hits += cached.cache.hits() - hits;
  }
  ASSERT_GT(removes, 1000u);
  EXPECT_GT(remove_hits, removes / 2) << "the ordered removes find their leaves without a descent";
  ASSERT_EQ(testing::check_tree(*cached.pool, cached.root, cached.tree_id).error, "");
  expect_same_pages(cached, plain);
}

// Removes of keys in no order mostly miss the leaf-range cache, and after a
// while leave it alone, neither looking leaves up nor remembering them; an
// ordered run that follows takes it up again. Either way every page ends as
// a tree without the cache leaves it.
TEST(BTreeDelete, RemovesInNoOrderLeaveTheCacheAloneAndOrderedOnesTakeItUpAgain) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture cached;
  const auto key_of = [](uint64_t k) { return fmt::format("key-{:06}", k); };
  constexpr uint64_t kKeys = 20000;
  for (uint64_t k = 0; k < kKeys; ++k) {
    plain.put(key_of(k), filled(30));
    cached.put(key_of(k), filled(30));
  }
  std::vector<uint64_t> scattered(kKeys);
  std::iota(scattered.begin(), scattered.end(), 0);
  std::shuffle(scattered.begin(), scattered.end(), std::mt19937(7));
  scattered.resize(5000);
  const uint64_t looked = cached.cache.hits() + cached.cache.misses();
  for (const uint64_t k : scattered) {
    ASSERT_TRUE(plain.remove(key_of(k)));
    ASSERT_TRUE(cached.remove(key_of(k))) << k;
  }
  EXPECT_LT(cached.cache.hits() + cached.cache.misses() - looked, scattered.size() / 4);
  const uint64_t hits = cached.cache.hits();
  for (uint64_t k = 0; k < 2000; ++k) ASSERT_EQ(cached.remove(key_of(k)), plain.remove(key_of(k))) << k;
  EXPECT_GT(cached.cache.hits() - hits, 1000u) << "the ordered removes find their leaves without a descent";
  ASSERT_EQ(testing::check_tree(*cached.pool, cached.root, cached.tree_id).error, "");
  expect_same_pages(cached, plain);
}

// A collection's row key (first byte 0x40, in sequence order) and its
// external key (0x20, scattered over the key space) for entity `k`.
std::string row_key_of(uint64_t k) { return std::string("\x40\x81", 2) + fmt::format("{:06}", k); }
std::string external_key_of(uint64_t k) {
  return std::string("\x20\x81", 2) + fmt::format("{:016x}", k * 0x9E3779B97F4A7C15ull);
}

// A collection's rows (first byte 0x40, written in sequence order) and its
// external keys (0x20, in no order) are written in turn: a put inserts one
// of each, a delete reads and removes both. Each keyspace keeps its own
// remembered leaf, so a row goes through the cache while the external key
// beside it descends; every write must still land where a descent puts it,
// whichever leaf the other keyspace remembered last.
TEST(BTreeDelete, RowsAndExternalKeysWrittenInTurnLandWhereADescentPutsThem) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture cached;
  const auto both = [&](auto&& write) {
    write(plain);
    write(cached);
  };
  std::mt19937 random(3);
  constexpr uint64_t kRows = 6000;
  for (uint64_t k = 0; k < kRows; ++k) {
    const std::string value = filled(20 + random() % (k % 500 == 0 ? 3000 : 60), char('a' + k % 26));
    both([&](TreeFixture& f) {
      f.put(external_key_of(k), "seq");
      f.put(row_key_of(k), value);
    });
  }
  const uint64_t hits = cached.cache.hits();
  uint64_t removed = 0;
  for (uint64_t k = 0; k < kRows; ++k) {
    if (k % 7 == 0) continue;
    ++removed;
    ASSERT_TRUE(cached.tree().get(bytes(row_key_of(k)), true));
    ASSERT_TRUE(cached.tree().get(bytes(external_key_of(k)), true));
    both([&](TreeFixture& f) {
      ASSERT_TRUE(f.remove(external_key_of(k))) << k;
      ASSERT_TRUE(f.remove(row_key_of(k))) << k;
    });
  }
  EXPECT_GT(cached.cache.hits() - hits, 2 * removed) << "the rows and the keys just read are found without a descent";
  ASSERT_EQ(testing::check_tree(*cached.pool, cached.root, cached.tree_id).error, "");
  expect_same_pages(cached, plain);
}

// A DELETE pass removes each row's external key (in no order) and then the
// row (in key order), reading neither through the tree. The external keys
// of a tree a few times the cache's size hit now and then, too seldom to
// pay for their lookups, and soon skip the cache while the rows keep using
// it; every remove must still land where a descent puts it.
TEST(BTreeDelete, ADeletePassTakesItsRowsThroughTheCacheAndLeavesItsKeysAlone) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture cached;
  constexpr uint64_t kRows = 6000;
  for (uint64_t k = 0; k < kRows; ++k) {
    for (TreeFixture* f : {&plain, &cached}) {
      f->put(external_key_of(k), "seq");
      f->put(row_key_of(k), filled(60, char('a' + k % 26)));
    }
  }
  const uint64_t hits = cached.cache.hits();
  const uint64_t looked = hits + cached.cache.misses();
  for (uint64_t k = 0; k < kRows; ++k) {
    for (TreeFixture* f : {&plain, &cached}) {
      ASSERT_TRUE(f->remove(external_key_of(k))) << k;
      ASSERT_TRUE(f->remove(row_key_of(k))) << k;
    }
  }
  const uint64_t lookups = cached.cache.hits() + cached.cache.misses() - looked;
  EXPECT_GT(cached.cache.hits() - hits, kRows * 9 / 10) << "the rows find their leaves without a descent";
  EXPECT_LT(lookups, kRows * 3 / 2) << "most external keys skip the cache";
  ASSERT_EQ(testing::check_tree(*cached.pool, cached.root, cached.tree_id).error, "");
  expect_same_pages(cached, plain);
}

// The interior pages under `root` (a leaf root has none), by page number.
std::map<uint32_t, std::vector<uint8_t>> interior_images(TreeFixture& f) {
  std::map<uint32_t, std::vector<uint8_t>> images;
  std::vector<uint32_t> pending{f.root};
  while (!pending.empty()) {
    const uint32_t page_no = pending.back();
    pending.pop_back();
    auto pin = f.pool->read_pin(page_no);
    EXPECT_TRUE(pin);
    const uint8_t* p = pin->page().bytes().data();
    if (!tree_page::is_interior(p)) continue;
    images.emplace(page_no, std::vector<uint8_t>(p, p + PAGE_SIZE));
    pending.push_back(tree_page::link(p));
    for (size_t i = 0; i < tree_page::count(p); ++i) {
      pending.push_back(InteriorRecord::child_of(tree_page::record(p, i)));
    }
  }
  return images;
}

// Whether a tree page image is what a build of its own records makes.
bool as_built(std::span<const uint8_t> image) {
  const uint8_t* p = image.data();
  std::vector<RecordRef> records;
  for (size_t i = 0; i < tree_page::count(p); ++i) records.push_back(tree_page::record(p, i));
  std::array<uint8_t, PAGE_SIZE> built{};
  const PageKind kind = tree_page::is_leaf(p) ? PageKind::Leaf : PageKind::Interior;
  EXPECT_TRUE(tree_page::build(built, kind, tree_page::tree_id(p), tree_page::page_no(p), records,
                               tree_page::link(p)));
  return std::ranges::equal(built, image);
}

// A rebalance lays out every interior page it writes as a build of that
// page's records does, whether it builds the parent or edits the one it had
// (dropping a merged pair's separator, or putting a redistribution's new one
// in place of the old): each byte must be the same. Keys of many lengths make
// separators of many lengths; puts in no order leave parents whose records
// lie wherever inserts put them, and removes in key order and in no order
// merge and redistribute leaves and interior pages. After every remove each
// interior page it changed is checked, and the tree answers as a map does.
TEST(BTreeDelete, RebalancedPagesAreLaidOutAsABuildLaysThem) {
  TreeFixture f;
  std::map<std::string, std::string> model;
  std::mt19937 random(11);
  const auto key_of = [](uint64_t k) { return fmt::format("{:06}{}", k, std::string(k * 7919 % 180, 'k')); };
  uint64_t edited = 0;
  uint64_t rebuilt = 0;
  const auto remove = [&](uint64_t k) {
    const auto before = interior_images(f);
    ASSERT_EQ(f.remove(key_of(k)), model.erase(key_of(k)) == 1) << k;
    for (const auto& [page_no, image] : interior_images(f)) {
      auto old = before.find(page_no);
      if (old != before.end() && old->second == image) continue;
      ASSERT_TRUE(as_built(image)) << "interior page " << page_no << " after removing " << k;
      if (old != before.end()) ++(as_built(old->second) ? edited : rebuilt);
    }
  };
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 400; ++i) {
      const uint64_t k = random() % 3000;
      const std::string value = filled(1 + random() % 120, char('a' + i % 26));
      f.put(key_of(k), value);
      model[key_of(k)] = value;
    }
    const uint64_t from = random() % 3000;
    for (uint64_t k = from; k < from + 250; ++k) remove(k);
    for (int i = 0; i < 150; ++i) remove(random() % 3000);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const auto& [key, value] : model) ASSERT_EQ(f.get(key), value);
  ASSERT_EQ(testing::check_tree(*f.pool, f.root, f.tree_id).error, "");
  EXPECT_GT(edited, 50u) << "parents laid out as built are edited";
  EXPECT_GT(rebuilt, 10u) << "parents that inserts laid out otherwise are built";
}

// A merge builds the merged leaf in the left sibling's frame, from a copy of
// it and from the right sibling read where it lies, and then gives the right
// one up; a redistribution builds both in their frames. Removes in key order
// from the front do both again and again to the first leaf, whose every
// merge must leave it laid out as a build of its records. Whether the pages
// are frozen (and so copied first) or not, each page written must reach the
// write-back: a pool opened afresh over the file finds the tree sound and
// holding exactly the keys kept.
TEST(BTreeDelete, MergedLeavesAreBuiltInPlaceAndReachTheWriteBack) {
  const auto key_of = [](int i) { return fmt::format("k{:04}", i); };
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen);
    TreeFixture f;
    for (int i = 0; i < 400; ++i) f.put(key_of(i), filled(40 + i % 7, char('a' + i % 26)));
    ASSERT_TRUE(f.pool->flush_all());
    f.pool->clear();
    f.cache.clear();
    if (frozen) f.pool->set_frozen_bound(f.pool->page_count());
    uint32_t leaves = testing::check_tree(*f.pool, f.root, f.tree_id, false).leaves;
    int merges = 0;
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(f.remove(key_of(i)));
      const uint32_t now = testing::check_tree(*f.pool, f.root, f.tree_id, false).leaves;
      if (now < leaves) {
        ++merges;
        auto first = f.tree().find_leaf(bytes(key_of(i + 1)));
        ASSERT_TRUE(first);
        auto pin = f.pool->read_pin(first->leaf);
        ASSERT_TRUE(pin);
        EXPECT_TRUE(as_built(pin->page().bytes())) << "after removing " << key_of(i);
      }
      leaves = now;
    }
    EXPECT_GT(merges, 3);
    f.pool->set_frozen_bound(0);
    ASSERT_TRUE(f.pool->flush_all());

    auto fresh = BufferPool::create(f.pager, 1 << 20, false);
    ASSERT_TRUE(fresh);
    const auto shape = testing::check_tree(**fresh, f.root, f.tree_id, false);
    EXPECT_EQ(shape.error, "");
    EXPECT_EQ(shape.entries, 100u);
    BTree reopened(**fresh, f.root, f.tree_id);
    for (int i = 0; i < 400; ++i) {
      auto value = reopened.get(bytes(key_of(i)));
      ASSERT_TRUE(value);
      EXPECT_EQ(value->has_value(), i >= 300) << key_of(i);
    }
  }
}

// A remove writes through the pin its leaf was read under (through a
// descent, or the leaf-range cache); a frozen leaf is copied instead, with
// the path above it, and a second remove from the copy finds nothing frozen
// and copies nothing more. Each way, the changed pages must be left for the
// write-back: a pool opened afresh over the file after it no longer finds
// the keys.
TEST(BTreeDelete, ARemoveLeavesItsPagesForTheWriteBack) {
  enum class Way { Descent, Cache, Frozen };
  for (const Way way : {Way::Descent, Way::Cache, Way::Frozen}) {
    SCOPED_TRACE(static_cast<int>(way));
    TreeFixture f;
    for (int i = 0; i < 400; ++i) f.put(fmt::format("k{:04}", i), filled(40));
    const uint32_t depth = testing::check_tree(*f.pool, f.root, f.tree_id).depth;
    ASSERT_GE(depth, 1u);
    ASSERT_TRUE(f.pool->flush_all());
    f.pool->clear();
    f.cache.clear();
    size_t dirty = 1;
    if (way == Way::Cache) {
      ASSERT_TRUE(f.tree().get(bytes("k0001"), true));
    }
    if (way == Way::Frozen) {
      f.pool->set_frozen_bound(f.pool->page_count());
      dirty = depth + 1;
    }
    const uint64_t hits = f.cache.hits();
    ASSERT_TRUE(f.remove("k0001"));
    EXPECT_EQ(f.cache.hits() - hits, way == Way::Cache ? 1u : 0u);
    EXPECT_EQ(f.pool->dirty_frame_count(), dirty);
    ASSERT_TRUE(f.remove("k0002"));
    EXPECT_EQ(f.pool->dirty_frame_count(), dirty);
    f.pool->set_frozen_bound(0);
    ASSERT_TRUE(f.pool->flush_all());

    auto fresh = BufferPool::create(f.pager, 1 << 20, false);
    ASSERT_TRUE(fresh);
    BTree reopened(**fresh, f.root, f.tree_id);
    for (const char* removed : {"k0001", "k0002"}) {
      auto gone = reopened.get(bytes(removed));
      ASSERT_TRUE(gone);
      EXPECT_FALSE(*gone) << removed;
    }
    auto kept = reopened.get(bytes("k0003"));
    ASSERT_TRUE(kept && *kept);
    const auto shape = testing::check_tree(**fresh, f.root, f.tree_id, false);
    EXPECT_EQ(shape.error, "");
    EXPECT_EQ(shape.entries, 398u);
  }
}

// An index entry moved to a neighbouring key (an UPDATE of the indexed
// field) is a remove, which leaves a hole, then an insert into the same
// leaf, which finds no room in the gap. The cached leaf takes it, in the
// hole, without a descent, and every page ends byte for byte as a tree
// without the cache leaves it.
TEST(BTreeInsert, AnEntryMovedWithinItsLeafTakesTheHoleWithoutADescent) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture cached;
  const auto key_of = [](uint64_t k) { return fmt::format("key-{:06}", k); };
  // Appended in key order, so that the leaves are full.
  for (uint64_t k = 0; k < 4000; k += 2) {
    plain.put(key_of(k), filled(20));
    cached.put(key_of(k), filled(20));
  }
  const uint64_t fast = cached.cache.fast_inserts();
  uint64_t moves = 0;
  for (uint64_t k = 0; k < 4000; k += 2, ++moves) {
    ASSERT_TRUE(plain.remove(key_of(k)));
    ASSERT_TRUE(cached.remove(key_of(k)));
    plain.put(key_of(k + 1), filled(20, 'm'));
    cached.put(key_of(k + 1), filled(20, 'm'));
  }
  EXPECT_GT(cached.cache.fast_inserts() - fast, moves * 9 / 10) << "the moved entries skip the descent";
  ASSERT_EQ(testing::check_tree(*cached.pool, cached.root, cached.tree_id).error, "");
  for (uint64_t k = 0; k < 4000; ++k) ASSERT_EQ(cached.get(key_of(k)), k % 2 ? filled(20, 'm') : "<absent>");
  expect_same_pages(cached, plain);
}

// Every tree page of the fixture passes the page checks, and no two of its
// records share a byte.
void expect_pages_whole(TreeFixture& f) {
  for (uint32_t page = 2; page < f.pool->page_count(); ++page) {
    auto pin = f.pool->read_pin(page);
    ASSERT_TRUE(pin);
    const uint8_t* p = pin->page().bytes().data();
    if (!tree_page::is_leaf(p) && !tree_page::is_interior(p)) continue;
    ASSERT_TRUE(Page::verify(pin->page().bytes(), page, false)) << "page " << page;
    std::vector<bool> taken(PAGE_SIZE, false);
    for (size_t k = 0; k < tree_page::count(p); ++k) {
      const SlotExtent e = pin->page().slot_extent(k);
      for (size_t at = e.offset; at < size_t{e.offset} + e.length; ++at) {
        ASSERT_FALSE(taken[at]) << "page " << page << ": byte " << at << " held twice";
        taken[at] = true;
      }
    }
  }
}

// Moves of entries to nearby keys with values of a few lengths, among
// removes and puts, over full leaves: records land in holes, in gaps or after
// a compaction, and the tree answers as a map does, with sound pages that a
// tree without the cache leaves byte for byte alike.
TEST(BTreeInsert, RandomMovesKeepLeavesSoundAndAlikeWithoutTheCache) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture cached;
  std::map<std::string, std::string> model;
  std::mt19937 random(23);
  const auto key_of = [](uint64_t k) { return fmt::format("key-{:06}", k); };
  const auto put = [&](const std::string& key, const std::string& value) {
    plain.put(key, value);
    cached.put(key, value);
    model[key] = value;
  };
  for (uint64_t k = 0; k < 3000; k += 2) put(key_of(k), filled(16));
  for (int step = 0; step < 12000; ++step) {
    const uint64_t k = random() % 3000;
    const size_t lengths[] = {16, 16, 16, 15, 17, 3, 200};
    const std::string value = filled(lengths[random() % 7], char('a' + step % 26));
    switch (random() % 4) {
      case 0:
        put(key_of(k), value);
        break;
      case 1: {
        const bool present = model.erase(key_of(k)) == 1;
        ASSERT_EQ(plain.remove(key_of(k)), present);
        ASSERT_EQ(cached.remove(key_of(k)), present);
        break;
      }
      default: {
        auto from = model.lower_bound(key_of(k));
        if (from == model.end()) break;
        const std::string gone = from->first;
        model.erase(from);
        ASSERT_TRUE(plain.remove(gone));
        ASSERT_TRUE(cached.remove(gone));
        put(key_of(k + 1 + random() % 3), value);
        break;
      }
    }
  }
  for (uint64_t k = 0; k < 3003; ++k) {
    const auto found = model.find(key_of(k));
    ASSERT_EQ(cached.get(key_of(k)), found == model.end() ? "<absent>" : found->second) << key_of(k);
  }
  ASSERT_EQ(testing::check_tree(*cached.pool, cached.root, cached.tree_id).error, "");
  expect_pages_whole(cached);
  expect_same_pages(cached, plain);
}

// A move through one look at the leaf must leave every page as the remove
// and insert it stands for: one tree moves entries with try_move (removing
// and inserting itself when that declines), the other, without the cache,
// removes and inserts. Moves to neighbouring keys with values of a few
// lengths, to far keys and onto present keys, among runs of removes that
// leave leaves underfull and puts that split them: the move meets gaps, its
// own hole, holes it must not take and leaves that must rebalance.
TEST(BTreeMove, MovesLeaveThePagesARemoveAndInsertLeave) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture moving;
  std::map<std::string, std::string> model;
  std::mt19937 random(31);
  const auto key_of = [](uint64_t k) { return fmt::format("key-{:06}", k); };
  const auto put = [&](const std::string& key, const std::string& value) {
    plain.put(key, value);
    moving.put(key, value);
    model[key] = value;
  };
  for (uint64_t k = 0; k < 6000; k += 2) put(key_of(k), filled(16));
  uint64_t moves = 0;
  uint64_t fast = 0;
  for (int step = 0; step < 20000; ++step) {
    const uint64_t k = random() % 6000;
    const size_t lengths[] = {16, 16, 16, 16, 15, 17, 3, 200};
    const std::string value = filled(lengths[random() % 8], char('a' + step % 26));
    const unsigned what = random() % 20;
    if (what == 0) {
      for (uint64_t r = k; r < k + 60; ++r) {
        const bool present = model.erase(key_of(r)) == 1;
        ASSERT_EQ(plain.remove(key_of(r)), present);
        ASSERT_EQ(moving.remove(key_of(r)), present);
      }
      continue;
    }
    if (what == 1) {
      put(key_of(k), value);
      continue;
    }
    auto from = model.lower_bound(key_of(k));
    if (from == model.end()) continue;
    const std::string gone = from->first;
    const std::string to = key_of(what == 2 ? random() % 6000 : k + 1 + random() % 3);
    model.erase(from);
    model[to] = value;
    ASSERT_TRUE(plain.remove(gone));
    plain.put(to, value);
    auto tree = moving.tree();
    auto moved = tree.try_move(bytes(gone), bytes(to), bytes(value));
    ASSERT_TRUE(moved);
    moving.root = tree.root();
    ++moves;
    if (*moved) {
      ++fast;
    } else {
      ASSERT_TRUE(moving.remove(gone));
      moving.put(to, value);
    }
  }
  EXPECT_GT(fast, moves / 2) << "most moves stay within their leaf";
  EXPECT_LT(fast, moves) << "some moves need more than their leaf";
  for (uint64_t k = 0; k < 6003; ++k) {
    const auto found = model.find(key_of(k));
    ASSERT_EQ(moving.get(key_of(k)), found == model.end() ? "<absent>" : found->second) << key_of(k);
  }
  ASSERT_EQ(testing::check_tree(*moving.pool, moving.root, moving.tree_id).error, "");
  expect_pages_whole(moving);
  expect_same_pages(moving, plain);
}

// In full leaves an entry moved to the next key, with a value of its own
// length, has no room in the gap and goes back into its own hole: the move
// takes that hole in every leaf without another one (a split leaves some),
// whatever count of records the leaf holds, and leaves the pages a remove
// and an insert leave.
TEST(BTreeMove, AMoveToTheNextKeyTakesItsOwnHole) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture moving;
  const auto key_of = [](uint64_t k) { return fmt::format("key-{:06}", k); };
  // Appended in key order, so that the leaves are full; values of several
  // lengths give leaves of several counts.
  for (uint64_t k = 0; k < 6000; k += 2) {
    plain.put(key_of(k), filled(12 + k % 7));
    moving.put(key_of(k), filled(12 + k % 7));
  }
  uint64_t fast = 0;
  uint64_t moves = 0;
  for (uint64_t k = 0; k < 6000; k += 2, ++moves) {
    const std::string value = filled(12 + k % 7, 'm');
    ASSERT_TRUE(plain.remove(key_of(k)));
    plain.put(key_of(k + 1), value);
    auto tree = moving.tree();
    auto moved = tree.try_move(bytes(key_of(k)), bytes(key_of(k + 1)), bytes(value));
    ASSERT_TRUE(moved);
    moving.root = tree.root();
    if (*moved) {
      ++fast;
    } else {
      ASSERT_TRUE(moving.remove(key_of(k)));
      moving.put(key_of(k + 1), value);
    }
  }
  EXPECT_GT(fast, moves / 2) << "a full leaf still takes the move";
  ASSERT_EQ(testing::check_tree(*moving.pool, moving.root, moving.tree_id).error, "");
  expect_pages_whole(moving);
  expect_same_pages(moving, plain);
}

// Leaves left with holes besides the moved entry's own: a move whose
// record its own hole cannot take goes where the insert would put it, into
// the one hole the insert's sums find or the gap of the compacted leaf,
// still in one look at the leaf. Rounds of moves to the next key shrink each
// record (holes), keep its length among other holes (a compaction), then
// grow it (no own hole); only a move into another leaf or one needing a
// split leaves its leaf.
TEST(BTreeMove, AMoveAmongOtherHolesCompactsItsLeafAsTheInsertWould) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture moving;
  const auto key_of = [](uint64_t k) { return fmt::format("key-{:06}", k); };
  constexpr uint64_t kKeys = 3000;
  for (uint64_t k = 0; k < kKeys; ++k) {
    plain.put(key_of(4 * k), filled(16));
    moving.put(key_of(4 * k), filled(16));
  }
  const size_t lengths[] = {12, 12, 16};
  for (uint64_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    uint64_t fast = 0;
    for (uint64_t k = 0; k < kKeys; ++k) {
      const std::string from = key_of(4 * k + round);
      const std::string to = key_of(4 * k + round + 1);
      const std::string value = filled(lengths[round], char('a' + round));
      ASSERT_TRUE(plain.remove(from));
      plain.put(to, value);
      auto tree = moving.tree();
      auto moved = tree.try_move(bytes(from), bytes(to), bytes(value));
      ASSERT_TRUE(moved);
      moving.root = tree.root();
      if (*moved) {
        ++fast;
      } else {
        ASSERT_TRUE(moving.remove(from));
        moving.put(to, value);
      }
    }
    EXPECT_GT(fast, kKeys - kKeys / 50) << "a move stays within its leaf";
    ASSERT_EQ(testing::check_tree(*moving.pool, moving.root, moving.tree_id).error, "");
    expect_pages_whole(moving);
    expect_same_pages(moving, plain);
  }
}

TEST(BTreeCursor, ShortScansReadDirectlyThenCopyWholeLeaves) {
  TreeFixture f;
  for (int i = 0; i < 20; ++i) f.put("k" + std::to_string(100 + i), "v" + std::to_string(i));
  auto cursor = f.tree().seek({});
  ASSERT_TRUE(cursor);
  for (int i = 0; i < 20; ++i) {
    auto e = cursor->next();
    ASSERT_TRUE(e && e->has_value());
    EXPECT_EQ(text((*e)->key), "k" + std::to_string(100 + i));
    EXPECT_EQ(cursor->buffered(), i < 8 ? 0u : 19u - i);
  }
  EXPECT_EQ(cursor->direct_reads(), 8u);
  auto end = cursor->next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

TEST(BTreeCursor, ReverseFromFiveGivesFourToOne) {
  TreeFixture f;
  put_digits(f, 9);
  auto cursor = f.tree().seek_reverse(bytes("5"));
  ASSERT_TRUE(cursor);
  std::string seen;
  while (true) {
    auto e = cursor->current();
    ASSERT_TRUE(e);
    if (!e->has_value()) break;
    seen += text((*e)->key);
    cursor->advance();
  }
  EXPECT_EQ(seen, "4321");
  auto first = f.tree().seek_reverse(bytes("1"))->current();
  EXPECT_TRUE(first && !first->has_value());
}

TEST(BTreeCursor, SkipToPeekAndCurrent) {
  TreeFixture f;
  put_digits(f, 9);
  f.put("45", filled(5000, 'o'));
  auto cursor = f.tree().seek(bytes("3"));
  ASSERT_TRUE(cursor);
  ASSERT_TRUE(cursor->skip_to(bytes("2")));  // below the current key: stays
  EXPECT_EQ(text((*cursor->peek())->key), "3");
  cursor->advance();
  EXPECT_EQ(text((*cursor->current())->key), "4");
  cursor->advance();
  // The overflowed entry: current() shows its reference, peek() its value.
  EXPECT_EQ((*cursor->current())->value.size(), kOverflowRefSize);
  EXPECT_EQ(text((*cursor->peek())->value), filled(5000, 'o'));
  ASSERT_TRUE(cursor->skip_to(bytes("7")));
  EXPECT_EQ(text((*cursor->peek())->key), "7");
  ASSERT_TRUE(cursor->skip_to(bytes("99")));
  EXPECT_FALSE(cursor->peek()->has_value());
  auto past = f.tree().seek(bytes("99"));
  EXPECT_FALSE(past->next()->has_value());
}

TEST(BTreeCursor, FailedOverflowReadKeepsTheEntry) {
  TreeFixture f;
  f.put("a", "1");
  f.put("b", filled(6000, 'b'));
  f.put("c", "3");
  ResourceLimits tight;
  tight.data_bytes = uint64_t{1} << 40;
  tight.tracked_pages = 1 << 20;
  tight.wal_reserve = 100;

  auto forward = f.tree().seek({});
  ASSERT_TRUE(forward);
  EXPECT_EQ(text((*forward->next())->key), "a");
  f.pool->set_limits(tight);
  EXPECT_FALSE(forward->next());
  EXPECT_FALSE(forward->next());
  f.pool->set_limits(std::nullopt);
  EXPECT_EQ(text((*forward->next())->value), filled(6000, 'b'));
  EXPECT_EQ(text((*forward->next())->key), "c");

  auto skipping = f.tree().seek(bytes("b"));
  f.pool->set_limits(tight);
  EXPECT_FALSE(skipping->peek());
  f.pool->set_limits(std::nullopt);
  EXPECT_EQ(text((*skipping->peek())->key), "b");

  auto reverse = f.tree().seek_reverse(bytes("c"));
  f.pool->set_limits(tight);
  EXPECT_FALSE(reverse->current());
  f.pool->set_limits(std::nullopt);
  EXPECT_EQ(text((*reverse->current())->key), "b");
  reverse->advance();
  EXPECT_EQ(text((*reverse->current())->key), "a");
}

// A step to the next leaf that fails for want of a frame may be retried: it
// must then resume where it stopped, not skip the rest of the parent.
TEST(BTreeCursor, FailedLeafStepCanBeRetried) {
  TreeFixture f(16 * PAGE_SIZE);
  for (int i = 0; i < 2000; ++i) f.put("k" + std::to_string(1000 + i), filled(60));
  ASSERT_EQ(testing::check_tree(*f.pool, f.root, f.tree_id).depth, 1u);
  const uint32_t first_leaf = f.tree().find_leaf(bytes("k1000"))->leaf;
  const uint32_t second_leaf = f.tree().find_leaf(bytes("k2999"))->leaf;
  // Pins every frame with leaves, both cursors' leaves among them, so that
  // the root cannot be read.
  auto fill_frames = [&] {
    std::vector<ReadPin> pins;
    auto pin = [&](uint32_t p) {
      auto got = f.pool->read_pin(p);
      EXPECT_TRUE(got) << got.error().display();
      if (got) pins.push_back(std::move(*got));
    };
    pin(first_leaf);
    pin(second_leaf);
    for (uint32_t p = 2; pins.size() < f.pool->frame_count() && p < f.pool->page_count(); ++p) {
      if (p != f.root && p != first_leaf && p != second_leaf) pin(p);
    }
    return pins;
  };

  auto forward = f.tree().seek(bytes("k1000"));
  ASSERT_TRUE(forward);
  {
    auto pins = fill_frames();
    auto step = forward->skip_to(bytes("k1500"));
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().kind(), KernelError::Kind::OutOfBudget);
  }
  ASSERT_TRUE(forward->skip_to(bytes("k1500")));
  auto at = forward->peek();
  ASSERT_TRUE(at && at->has_value());
  EXPECT_EQ(text((*at)->key), "k1500");

  auto reverse = f.tree().seek_reverse(bytes("k2999"));
  ASSERT_TRUE(reverse);
  std::string last;
  {
    auto pins = fill_frames();
    // Walks back to the start of its leaf, then needs the root.
    while (true) {
      auto e = reverse->current();
      if (!e) {
        EXPECT_EQ(e.error().kind(), KernelError::Kind::OutOfBudget);
        break;
      }
      ASSERT_TRUE(e->has_value());
      last = text((*e)->key);
      reverse->advance();
    }
  }
  size_t seen = 0;
  for (auto e = reverse->current(); e && e->has_value(); e = reverse->current()) {
    EXPECT_LT(text((*e)->key), last);
    last = text((*e)->key);
    reverse->advance();
    ++seen;
  }
  EXPECT_EQ(last, "k1000");
  EXPECT_GT(seen, 1900u);
}

TEST(BTreeCursor, LeafOfAnotherTreeEndsTheScan) {
  TreeFixture f;
  put_digits(f, 3);
  auto forward = f.tree().seek({});
  auto reverse = f.tree().seek_reverse(bytes("9"));
  {
    auto pin = f.pool->get_mut(f.root);
    ASSERT_TRUE(pin);
    pin->page().set_tree_id(7);
  }
  auto r = forward->next();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), KernelError::corrupt(f.root, "sibling page belongs to another tree"));
  EXPECT_FALSE(forward->next()->has_value());
  EXPECT_EQ(reverse->current().error(), KernelError::corrupt(f.root, "reverse-scan page belongs to another tree"));
  EXPECT_FALSE(reverse->current()->has_value());
}

// Two leaves under one root: the left one loses its first record and keeps
// `left_after` used bytes in `pieces` records; the right one holds records
// of the given sizes.
struct TwoLeaves {
  TwoLeaves(size_t left_after, std::vector<size_t> right_sizes, size_t pieces = 2) {
    Records right;
    for (size_t i = 0; i < right_sizes.size(); ++i) right.push_back({"b" + std::to_string(i), sized(right_sizes[i])});
    uint32_t r = build_leaf(*f.pool, 1, right);
    Records left = {{"a0", "gone"}};
    for (size_t i = 0; i < pieces; ++i) {
      const size_t from = left_after * i / pieces;
      const size_t to = left_after * (i + 1) / pieces;
      left.push_back({std::string{'a', static_cast<char>('A' + i)}, sized(to - from)});
    }
    uint32_t l = build_leaf(*f.pool, 1, left, r);
    f.root = build_interior(*f.pool, 1, l, {{"b0", r}});
    EXPECT_TRUE(f.remove("a0"));
  }
  TreeFixture f;
};

TEST(BTreeDelete, RebalanceThresholds) {
  struct Case {
    size_t left_after;
    std::vector<size_t> right;
    bool collapsed;  // merged, so the root became a leaf
    uint32_t leaves;
    size_t pieces = 2;
  };
  const Case cases[] = {
      {1351, {1000}, true, 1},               // underfull: merged
      {1352, {1000}, false, 2},              // not underfull: untouched
      {1351, {1000}, true, 1, 25},           // the same over many slots
      {1352, {1000}, false, 2, 25},
      {1351, {1000}, true, 1, 32},
      {1352, {1000}, false, 2, 32},
      {1351, {1000}, true, 1, 50},           // whole blocks of slots and a tail
      {1352, {1000}, false, 2, 50},
      {1000, {1000, 1000, 1056}, true, 1},   // 4056 bytes together: merged
      {1000, {1000, 1000, 1057}, false, 2},  // 4057 bytes: redistributed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.left_after << " bytes left in " << c.pieces << " records");
    TwoLeaves t(c.left_after, c.right, c.pieces);
    EXPECT_EQ(is_leaf_root(t.f), c.collapsed);
    // The fixture's own empty root is left out of these hand-built trees.
    auto shape = testing::check_tree(*t.f.pool, t.f.root, 1, false);
    EXPECT_EQ(shape.error, "");
    EXPECT_EQ(shape.leaves, c.leaves);
    EXPECT_EQ(t.f.get("b0"), sized(c.right[0]));
  }
  TwoLeaves redistributed(1000, {1000, 1000, 1057});
  auto pin = redistributed.f.pool->read_pin(redistributed.f.root);
  EXPECT_NE(text(tree_page::interior_key(pin->page().bytes().data(), 0)), "b0");
}

// Leaves under one root, built by hand: leaf i holds keys of the letter
// 'a' + i with records of the given used bytes; the root separates them at
// each leaf's first key. With `frozen` every page is published as by a
// checkpoint before the test writes.
struct HandTree {
  HandTree(const std::vector<std::vector<size_t>>& leaves, bool frozen) {
    std::vector<uint32_t> pages(leaves.size());
    uint32_t right = 0;
    for (size_t i = leaves.size(); i-- > 0;) {
      Records records;
      for (size_t r = 0; r < leaves[i].size(); ++r) records.push_back({key(i, r), sized(leaves[i][r])});
      pages[i] = right = build_leaf(*f.pool, 1, records, right);
    }
    std::vector<std::pair<std::string, uint32_t>> separators;
    for (size_t i = 1; i < leaves.size(); ++i) separators.push_back({key(i, 0), pages[i]});
    f.root = build_interior(*f.pool, 1, pages[0], separators);
    f.put("b00", filled(9000));  // an overflowed value
    if (frozen) {
      f.pool->set_current_stamp(1);
      EXPECT_TRUE(f.pool->flush_all());
      f.pool->set_frozen_bound(f.pool->page_count());
    }
  }
  ~HandTree() { f.pool->set_frozen_bound(0); }

  static std::string key(size_t leaf, size_t r) { return std::string(1, static_cast<char>('a' + leaf)) + std::to_string(r); }

  // The root's separators, then each leaf's keys ("b0 | a0 a1 | b0"); a
  // leaf root is only its keys.
  std::string layout() {
    auto keys_of = [&](uint32_t page_no) {
      auto pin = f.pool->read_pin(page_no);
      EXPECT_TRUE(pin);
      const uint8_t* p = pin->page().bytes().data();
      std::string out;
      for (size_t i = 0; i < tree_page::count(p); ++i) {
        out += (i ? " " : "") + text(tree_page::is_leaf(p) ? tree_page::leaf_key(p, i) : tree_page::interior_key(p, i));
      }
      return out;
    };
    std::string out = keys_of(f.root);
    if (is_leaf_root(f)) return out;
    auto pin = f.pool->read_pin(f.root);
    const uint8_t* p = pin->page().bytes().data();
    for (size_t c = 0; c <= tree_page::count(p); ++c) out += " | " + keys_of(*tree_page::child_at(p, c, f.pool->page_count()));
    return out;
  }

  TreeFixture f;
};

TEST(BTreeDelete, OneDescentFollowsTheRebalanceRules) {
  struct Case {
    const char* name;
    std::vector<std::vector<size_t>> leaves;
    const char* key;
    const char* after;
  };
  const Case cases[] = {
      {"not underfull", {{900, 900, 900}, {900}, {900}}, "a0", "b0 c0 | a1 a2 | b0 b00 | c0"},
      {"merge into the left sibling, preferred",
       {{900}, {900, 900}, {900}},
       "b0",
       "c0 | a0 b00 b1 | c0"},
      {"merge the right sibling in", {{900, 900}, {900}, {900}}, "a0", "c0 | a1 b0 b00 | c0"},
      {"borrow from the left", {{900, 900, 900, 900}, {900, 900}, {900, 900, 900, 900}}, "b1",
       "a3 c0 | a0 a1 a2 | a3 b0 b00 | c0 c1 c2 c3"},
      {"borrow from the right", {{900, 900}, {900, 900, 900, 900}, {900}}, "a0", "b1 c0 | a1 b0 b00 | b1 b2 b3 | c0"},
      {"merge into a left sibling past the first child",
       {{900}, {900}, {900, 900}, {900}},
       "c0",
       "b0 d0 | a0 | b0 b00 c1 | d0"},
      {"borrow from a left sibling past the first child",
       {{900}, {900, 900, 900, 900}, {900, 900}, {900, 900, 900, 900}},
       "c1",
       "b0 b2 d0 | a0 | b0 b00 b1 | b2 b3 c0 | d0 d1 d2 d3"},
      {"root collapses to the merged leaf", {{900, 900}, {900}}, "a0", "a1 b0 b00"},
      {"overflowed value", {{900}, {900, 900}, {900}}, "b00", "b0 c0 | a0 | b0 b1 | c0"},
      {"missing key", {{900}, {900}, {900}}, "b05", "b0 c0 | a0 | b0 b00 | c0"},
  };
  for (const Case& c : cases) {
    for (bool frozen : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (frozen ? ", frozen" : ""));
      HandTree t(c.leaves, frozen);
      const uint32_t bound = t.f.pool->page_count();
      const uint32_t root = t.f.root;
      const bool present = t.f.get(c.key) != "<absent>";
      EXPECT_EQ(t.f.remove(c.key), present);
      EXPECT_EQ(t.layout(), c.after);
      // A shadowed leaf leaves its left neighbour's link naming the old
      // page, which only the walk of an unfrozen tree may insist on.
      if (!frozen) {
        EXPECT_EQ(testing::check_tree(*t.f.pool, t.f.root, 1, false).error, "");
      }
      EXPECT_EQ(t.f.get(c.key), "<absent>");
      if (!present) {
        // Nothing is written, so nothing is shadowed either.
        EXPECT_EQ(t.f.root, root);
        EXPECT_EQ(t.f.pool->page_count(), bound);
        if (frozen) {
          EXPECT_EQ(t.f.pool->dirty_frame_count(), 0u);
        }
      } else if (frozen && !is_leaf_root(t.f)) {
        // The path is shadowed from the root down: the root's copy is the
        // first page handed out.
        EXPECT_EQ(t.f.root, bound);
      }
    }
  }
}

// A rebalance moves records between the two leaves it rebuilds, so no
// remembered range may name either of them afterwards, while every other
// range stands. With every leaf's range remembered first, reads and removes
// of the moved keys through the cache land where a descent does.
TEST(BTreeDelete, ARebalanceForgetsTheRangesOfThePairItRebuilds) {
  struct Case {
    const char* name;
    std::vector<std::vector<size_t>> leaves;
    const char* after;
  };
  const Case cases[] = {
      {"merge", {{900, 900}, {900}, {900}}, "c0 | a1 b0 b00 | c0"},
      {"redistribution", {{900, 900}, {900, 900, 900, 900}, {900}}, "b1 c0 | a1 b0 b00 | b1 b2 b3 | c0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandTree t(c.leaves, false);
    for (const char* key : {"a0", "b0", "c0"}) ASSERT_TRUE(t.f.tree().get(bytes(key), true));
    ASSERT_TRUE(t.f.remove("a0"));
    ASSERT_EQ(t.layout(), c.after);
    const uint64_t hits = t.f.cache.hits();
    for (const char* key : {"a1", "b0", "b00", "b1", "b2", "b3", "c0"}) {
      auto plain = BTree(*t.f.pool, t.f.root, 1).get(bytes(key));
      ASSERT_TRUE(plain);
      EXPECT_EQ(t.f.get(key), *plain ? text(**plain) : "<absent>") << key;
    }
    EXPECT_GT(t.f.cache.hits(), hits) << "the ranges of the other leaves stand";
    for (const char* key : {"b0", "b00"}) {
      EXPECT_TRUE(t.f.remove(key)) << key;
      auto plain = BTree(*t.f.pool, t.f.root, 1).get(bytes(key));
      ASSERT_TRUE(plain);
      EXPECT_FALSE(plain->has_value()) << key << " stays in the tree";
    }
    EXPECT_EQ(testing::check_tree(*t.f.pool, t.f.root, 1, false).error, "");
  }
}

TEST(BTreeDelete, AbsentKeysAndOverflowChains) {
  TreeFixture f;
  EXPECT_FALSE(f.remove("nothing"));
  f.put("k", filled(9000));
  f.put("j", "x");
  EXPECT_FALSE(f.remove("kk"));
  EXPECT_TRUE(f.remove("k"));
  EXPECT_EQ(f.pool->retired_count(), 3u);
  EXPECT_EQ(f.get("k"), "<absent>");
  EXPECT_TRUE(f.remove("j"));
  auto shape = testing::check_tree(*f.pool, f.root, f.tree_id);
  EXPECT_EQ(shape.error, "");
  EXPECT_EQ(shape.entries, 0u);
  EXPECT_TRUE(is_leaf_root(f));
}

// Random puts and removes over keys of 7 to 299 bytes, a few values long
// enough to overflow: leaves and interior pages underflow, merge and share
// records with either sibling, and the tree shrinks and grows again. Every
// page must come out as the rebalancing has always written it, with and
// without the leaf-range cache: the digest of the pages was taken before a
// sibling pair came to be measured once for both the merge and the
// redistribution.
TEST(BTreeDelete, RandomRemovesRebuildThePagesAsBefore) {
  TreeFixture plain;
  plain.cache.set_enabled(false);
  TreeFixture cached;
  std::mt19937 random(11);
  const auto key_of = [](uint64_t k) { return fmt::format("{:06}-", k) + filled(k % 293, 'x'); };
  const auto put_some = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const std::string key = key_of(random() % 5000);
      const std::string value = filled(1 + random() % (i % 60 == 0 ? 5000 : 300), char('a' + i % 26));
      plain.put(key, value);
      cached.put(key, value);
    }
  };
  const auto remove_some = [&](int n, uint64_t span) {
    for (int i = 0; i < n; ++i) {
      const std::string key = key_of(random() % span);
      ASSERT_EQ(cached.remove(key), plain.remove(key)) << key;
    }
  };
  put_some(6000);
  const auto grown = testing::check_tree(*plain.pool, plain.root, plain.tree_id);
  ASSERT_EQ(grown.error, "");
  ASSERT_GT(grown.interiors, 1u) << "interior pages below the root underflow too";
  remove_some(5000, 5000);
  put_some(3000);
  remove_some(20000, 5000);
  put_some(2000);
  remove_some(3000, 2500);
  ASSERT_EQ(testing::check_tree(*cached.pool, cached.root, cached.tree_id).error, "");
  expect_same_pages(cached, plain);
  uint32_t digest = 0;
  for (uint32_t page = 2; page < cached.pool->page_count(); ++page) {
    auto pin = cached.pool->read_pin(page);
    ASSERT_TRUE(pin);
    digest = crc32c::extend(digest, pin->page().bytes());
  }
  EXPECT_EQ(cached.pool->page_count(), 432u);
  EXPECT_EQ(digest, 322038145u);
}

// A rebalance checks every child pointer of the parent before it reads a
// sibling: a damaged one, leftmost or last, zero, just past the file or far
// past it, fails the delete as Corrupt naming the parent, with the leaf's
// own change already made.
TEST(BTreeDelete, ADamagedChildPointerInTheParentStopsTheRebalance) {
  // Each damaged pointer's distance past the file once the root is built
  // (0: the page count itself), or none for a pointer of 0.
  const std::optional<uint32_t> pointers[] = {std::nullopt, 0, 3};
  for (const size_t damaged : {size_t{0}, size_t{2}}) {
    for (const std::optional<uint32_t> past : pointers) {
      SCOPED_TRACE(fmt::format("child {}, {}", damaged, past ? fmt::format("{} past the file", *past) : "zero"));
      TreeFixture f;
      const uint32_t right = build_leaf(*f.pool, f.tree_id, {{"z1", "x"}});
      const uint32_t middle = build_leaf(*f.pool, f.tree_id, {{"m1", "x"}, {"m2", "x"}}, right);
      const uint32_t left = build_leaf(*f.pool, f.tree_id, {{"a1", "x"}}, middle);
      std::vector<uint32_t> children = {left, middle, right};
      children[damaged] = past ? f.pool->page_count() + 1 + *past : 0;
      f.root = build_interior(*f.pool, f.tree_id, children[0], {{"m", children[1]}, {"z", children[2]}});
      ASSERT_EQ(f.pool->page_count(), f.root + 1);
      auto t = f.tree();
      auto r = t.remove(bytes("m1"));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), KernelError::corrupt(f.root, "interior child pointer is outside the data file"));
      auto leaf = f.pool->read_pin(middle);
      ASSERT_TRUE(leaf);
      EXPECT_EQ(tree_page::count(leaf->page().bytes().data()), 1u);
    }
  }
}


TEST(BTreeDelete, CorruptChainFailsBeforeTheLeafChanges) {
  TreeFixture f;
  f.put("k", filled(9000));
  OverflowRef ref;
  {
    auto leaf = f.pool->read_pin(f.root);
    ASSERT_TRUE(leaf);
    ref = OverflowRef::decode(LeafRecord::decode(tree_page::record(leaf->page().bytes().data(), 0)).value);
  }
  {
    auto pin = f.pool->get_mut(ref.first_page);
    ASSERT_TRUE(pin);
    store_u16(pin->page().bytes().data() + kOverflowLengthAt, 10);
  }
  auto t = f.tree();
  auto r = t.remove(bytes("k"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), KernelError::corrupt(ref.first_page, "retired overflow length"));
  auto leaf = f.pool->read_pin(f.root);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(tree_page::count(leaf->page().bytes().data()), 1u);
}

}  // namespace
}  // namespace dravino::kernel

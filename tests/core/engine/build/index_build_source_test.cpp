/*
 * Checks the step that feeds sorted index postings to the bulk loader. Postings are pushed into an
 * IndexSort, spilled as runs, merged, and pulled by BulkLoader through an IndexBuildSource; the
 * resulting tree is scanned and compared with keys sorted in memory. The source can stop before
 * the merge is drained, at a byte limit, a duplicate or an error, and the load still succeeds, so
 * a caller has to ask the source why it ended. After a stop at the limit, the held record comes
 * first and merge.next() supplies the rest.
 */
#include "core/engine/build/index_build_source.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/store_open.h"
#include "core/engine/store/scalar_key.h"
#include "support/temp_dir.h"
#include "support/tree_fixture.h"

namespace dravino::engine::build {
namespace {

namespace fs = std::filesystem;
using store::Kind;
using store::pagewal::PageWalStore;
using Key = std::vector<uint8_t>;

constexpr uint64_t kIndex = 7;
constexpr uint16_t kTree = 9;

// A scalar posting of index 7 over an Int field: its key, empty value.
Key posting(std::optional<int64_t> value, uint64_t sequence, uint64_t index = kIndex) {
  Key key = catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, index);
  // A NULL is passed as a null pointer, so the 0 put in v for it is never encoded.
  JsonValue v = value.value_or(0);
  auto scalar = store::ScalarKey::encode_value(Kind::Int, value ? &v : nullptr);
  EXPECT_TRUE(scalar);
  key.insert(key.end(), scalar->begin(), scalar->end());
  // The sequence goes last, so equal values sort by row and their keys still differ.
  store::push_integer_key(key, sequence);
  return key;
}

// Size of a posting as the feed counts it, for sequences below 128.
constexpr uint64_t kCost = 1 + 2 + 9 + 2 + 8;

// Members are built in this order and destroyed in reverse: base reads tmp.path(), so tmp has to
// come first, and the store is destroyed before dir.
struct Build {
  testing::TmpdirOverride tmp;
  testing::TempDir dir;
  std::unique_ptr<PageWalStore> store;
  fs::path base = tmp.path() / "zq-index-sort" / "db";

  Build() {
    auto s = store::pagewal::open_writer_store(dir / "db", store::pagewal::StoreConfig{});
    EXPECT_TRUE(s) << s.error().display();
    store = std::move(*s);
  }

  // Sorts the postings of rows 1, 2, ... with these values, spilling a run
  // every `run` rows.
  IndexSortMerge sorted(const std::vector<std::optional<int64_t>>& values, size_t run = SIZE_MAX) {
    auto sort = IndexSort::create(dir / "db");
    EXPECT_TRUE(sort);
    // Row i gets sequence i + 1. With the default run of SIZE_MAX the remainder is never 0 here,
    // so nothing is spilled by hand.
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_TRUE(sort->push(posting(values[i], i + 1), {}));
      if ((i + 1) % run == 0) {
        EXPECT_TRUE(sort->spill());
      }
    }
    auto merge = std::move(*sort).finish();
    EXPECT_TRUE(merge);
    return std::move(*merge);
  }

  kernel::KResult<kernel::BulkResult> load(IndexBuildSource& source) {
    return kernel::BulkLoader::build(*store, kTree, source, index_sort_base_dir(dir / "db"));
  }

  std::vector<Key> scan(uint32_t root) {
    std::vector<Key> keys;
    if (root == 0) return keys;
    auto cursor = store->tree(kTree, root).seek({});
    EXPECT_TRUE(cursor);
    // An error ends the loop just as the end of the tree does; without the break the failed result
    // would be dereferenced.
    while (true) {
      auto e = cursor->next();
      EXPECT_TRUE(e);
      if (!e || !*e) break;
      EXPECT_TRUE((*e)->value.empty());
      keys.push_back((*e)->key);
    }
    return keys;
  }
};

std::vector<Key> expected_postings(const std::vector<std::optional<int64_t>>& values) {
  std::vector<Key> keys;
  for (size_t i = 0; i < values.size(); ++i) keys.push_back(posting(values[i], i + 1));
  std::ranges::sort(keys);
  return keys;
}

// About a tenth of the 30000 values are NULL and the rest lie in -1000..1000, so values repeat
// many times. Runs of 7000 give four spills and leave 2000 rows for finish().
TEST(IndexBuildSource, BulkLoadsTheMergeIntoTheIndexTree) {
  Build b;
  std::mt19937_64 rng(23);
  std::vector<std::optional<int64_t>> values;
  for (int i = 0; i < 30000; ++i) {
    if (rng() % 10 == 0) {
      values.emplace_back();
    } else {
      values.emplace_back(static_cast<int64_t>(rng() % 2001) - 1000);
    }
  }
  {
    // The inner scope destroys the merge before the directory check that follows it.
    IndexSortMerge merge = b.sorted(values, 7000);
    IndexBuildSource source(merge, UINT64_MAX, nullptr);
    auto built = b.load(source);
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_FALSE(source.error());
    EXPECT_FALSE(source.pending());
    EXPECT_EQ(built->records, values.size());
    EXPECT_EQ(testing::check_tree(b.store->pool(), built->root, kTree, false).error, "");
    EXPECT_EQ(b.scan(built->root), expected_postings(values));
    ASSERT_TRUE(b.store->commit());
  }
  EXPECT_TRUE(fs::is_empty(b.base)) << "neither the sort's nor the loader's directory stays";
}

TEST(IndexBuildSource, StepLimitHoldsBackTheFirstRecordPastIt) {
  std::vector<std::optional<int64_t>> values;
  for (int i = 0; i < 100; ++i) values.emplace_back(i % 37);
  struct Case {
    uint64_t limit;
    uint64_t loaded;
  };
  // At 22 bytes a record, 41 * 22 - 1 = 901 admits 40 records (880), since the 41st would make
  // 902; an exact fit such as 2200 loads them all. A limit of 1 still loads one record, so a step
  // makes progress however small its limit.
  const Case cases[] = {{1, 1}, {kCost * 40, 40}, {kCost * 41 - 1, 40}, {kCost * 100, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    Build b;
    IndexSortMerge merge = b.sorted(values, 30);
    IndexBuildSource source(merge, c.limit, nullptr);
    auto built = b.load(source);
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_EQ(built->records, c.loaded);
    EXPECT_EQ(source.charged(), c.loaded * kCost);
    EXPECT_EQ(source.pending().has_value(), c.loaded < values.size());
    // The rest goes in entry by entry, the held record first.
    auto tree = b.store->tree(kTree, built->root);
    // The held record has already left the merge, so going straight to merge.next() would lose it.
    if (auto held = source.pending()) {
      ASSERT_TRUE(tree.insert(held->key, held->value));
    }
    while (true) {
      auto r = merge.next();
      ASSERT_TRUE(r);
      if (!*r) break;
      ASSERT_TRUE(tree.insert((*r)->key, (*r)->value));
    }
    EXPECT_EQ(b.scan(tree.root()), expected_postings(values));
  }
}

TEST(IndexBuildSource, UniqueCheckFindsDuplicatesAcrossTheStepLimit) {
  using Values = std::vector<std::optional<int64_t>>;
  struct Case {
    const char* name;
    Values values;
    uint64_t limit;
    bool feed_sees_duplicate;
    bool duplicate;
  };
  // The keys 1, 2, 3, 3 split at 66 bytes after the first 3, leaving the second held; at 44 bytes
  // the first 3 is held and the second is still in the merge. NULLs may repeat.
  const Case cases[] = {
      {"NULL, 5, NULL, 5", {std::nullopt, 5, std::nullopt, 5}, UINT64_MAX, true, true},
      {"NULL, NULL, 5", {std::nullopt, std::nullopt, 5}, UINT64_MAX, false, false},
      {"pair split by the limit", {1, 2, 3, 3}, 3 * kCost, false, true},
      {"pair after the limit", {1, 2, 3, 3}, 2 * kCost, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build b;
    IndexSortMerge merge = b.sorted(c.values);
    // One check serves both the feed and the loop after it, which is how a pair lying on both
    // sides of the limit is seen; a fresh one would have no earlier 3 to compare with.
    UniqueKeyCheck unique(kIndex, Kind::Int);
    IndexBuildSource source(merge, c.limit, &unique);
    auto built = b.load(source);
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_FALSE(source.error());
    EXPECT_EQ(source.duplicate(), c.feed_sees_duplicate);
    bool duplicate = source.duplicate();
    if (auto held = source.pending(); held && !duplicate) {
      auto admitted = unique.admit(held->key);
      ASSERT_TRUE(admitted);
      duplicate = !*admitted;
    }
    while (!duplicate) {
      auto r = merge.next();
      ASSERT_TRUE(r);
      if (!*r) break;
      auto admitted = unique.admit((*r)->key);
      ASSERT_TRUE(admitted);
      duplicate = !*admitted;
    }
    EXPECT_EQ(duplicate, c.duplicate);
  }
}

// A bad record ends the feed as if the merge were done, so the load reports success and the
// failure shows up in source.error().
TEST(IndexBuildSource, FailuresEndTheFeedAndTheDirectoriesGo) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    bool damage_run;
    std::string error;
  };
  const Case cases[] = {
      {"posting of another index", {posting(1, 1), posting(2, 2, kIndex + 1)}, false, "sorted scalar key prefix"},
      {"posting without its value",
       {catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, kIndex)},
       false,
       "missing scalar key tag"},
      {"damaged run", {posting(1, 1), posting(2, 2)}, true, "index sort: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build b;
    {
      auto sort = IndexSort::create(b.dir / "db");
      ASSERT_TRUE(sort);
      for (const auto& key : c.keys) ASSERT_TRUE(sort->push(key, {}));
      ASSERT_TRUE(sort->spill());
      // The cut has to follow the spill that writes the run. It leaves 40 bytes: the first record
      // (26), the second header (12) and 2 of its 14 key bytes, so reading runs short inside the
      // key.
      if (c.damage_run) {
        // Into the second record's key: each record is a 12-byte header and
        // a 14-byte key.
        fs::resize_file(sort->directory() / "run-000000.dat", 26 + 12 + 2);
      }
      auto merge = std::move(*sort).finish();
      ASSERT_TRUE(merge);
      UniqueKeyCheck unique(kIndex, Kind::Int);
      IndexBuildSource source(*merge, UINT64_MAX, &unique);
      auto built = b.load(source);
      ASSERT_TRUE(built) << built.error().display();
      ASSERT_TRUE(source.error());
      EXPECT_EQ(source.error()->message(), c.error);
      EXPECT_FALSE(source.pending());
    }
    EXPECT_TRUE(fs::is_empty(b.base));
  }
  // A merge that repeats a record fails the load itself.
  Build b;
  {
    auto sort = IndexSort::create(b.dir / "db");
    ASSERT_TRUE(sort);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(sort->push(posting(1, 1), {}));
    auto merge = std::move(*sort).finish();
    ASSERT_TRUE(merge);
    // No unique check is passed, so it is the loader that refuses the repeated key.
    IndexBuildSource source(*merge, UINT64_MAX, nullptr);
    auto built = b.load(source);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), kernel::KernelError::duplicate_key());
  }
  EXPECT_TRUE(fs::is_empty(b.base));
}

}  // namespace
}  // namespace dravino::engine::build

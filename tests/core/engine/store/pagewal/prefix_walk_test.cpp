#include "core/engine/store/pagewal/prefix_walk.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/store/pagewal/store_open.h"
#include "support/temp_dir.h"
#include "support/tree_fixture.h"

namespace dravino::engine::store::pagewal {
namespace {

using kernel::KernelError;
using testing::TempDir;

using testing::bytes;
using testing::text;

// Neighbours on both sides of the prefix "ab" (a shorter key, FF and 00
// continuations, the next byte up), and a run of rows that spans many leaves
// with one value on overflow pages.
class PrefixWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_writer_store(tmp_ / "db", StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, SyncMode::Off});
    ASSERT_TRUE(opened) << opened.error().display();
    store_ = std::move(*opened);
    const std::string_view neighbours[] = {"a", std::string_view("ab\x00", 3), "ab\xff", "abc", "ac", "b"};
    for (std::string_view key : neighbours) {
      ASSERT_TRUE(store_->put(bytes(key), bytes(key)));
    }
    for (int i = 0; i < 2000; ++i) {
      const std::string key = fmt::format("row{:05}", i);
      const std::string value = i == 700 ? std::string(20000, 'x') : std::string(100, 'v');
      ASSERT_TRUE(store_->put(bytes(key), bytes(value)));
    }
    ASSERT_TRUE(store_->commit());
  }

  // The keys the walk visits, or the walk's error.
  std::vector<std::string> keys(std::string_view prefix, std::string_view start) {
    std::vector<std::string> seen;
    auto walked =
        walk_prefix(*store_, bytes(prefix), bytes(start), [&](const kernel::EntryView& entry) -> Result<void> {
          seen.push_back(text(entry.key));
          return {};
        });
    if (!walked) return {walked.error().display()};
    return seen;
  }

  TempDir tmp_;
  std::unique_ptr<PageWalStore> store_;
};

TEST_F(PrefixWalk, VisitsTheKeysThatBeginWithThePrefixFromTheStart) {
  const std::string ab00("ab\x00", 3);
  struct Case {
    std::string prefix;
    std::string start;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ab", "ab", {ab00, "abc", "ab\xff"}},
      {"ab", "a", {}},  // the walk ends at the first key without the prefix
      {"ab", "abd", {"ab\xff"}},
      {"ab", "ab\xff\x01", {}},
      {"abc", "abc", {"abc"}},
      {"abcd", "abcd", {}},
      {"row0199", "row01995", {"row01995", "row01996", "row01997", "row01998", "row01999"}},
      {"zz", "zz", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys(c.prefix, c.start), c.want) << "prefix " << c.prefix << " start " << c.start;
  }
}

TEST_F(PrefixWalk, HandsOutWholeValuesAcrossLeaves) {
  uint64_t rows = 0;
  uint64_t value_bytes = 0;
  auto walked = walk_prefix(*store_, bytes("row"), [&](const kernel::EntryView& entry) -> Result<void> {
    EXPECT_EQ(text(entry.key), fmt::format("row{:05}", rows));
    ++rows;
    value_bytes += entry.value.size();
    return {};
  });
  ASSERT_TRUE(walked) << walked.error().display();
  EXPECT_EQ(rows, 2000u);
  EXPECT_EQ(value_bytes, 1999u * 100 + 20000);
}

TEST_F(PrefixWalk, StopsWhereTheVisitorStopsOrFails) {
  std::vector<std::string> seen;
  auto stopped = walk_prefix(*store_, bytes("row"), [&](const kernel::EntryView& entry) -> Result<Walk> {
    seen.push_back(text(entry.key));
    return seen.size() < 3 ? Walk::Continue : Walk::Stop;
  });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(seen, (std::vector<std::string>{"row00000", "row00001", "row00002"}));

  // A cursor placed by the caller: the walk begins where it stands.
  auto cursor = store_->seek(bytes("row01000"));
  ASSERT_TRUE(cursor);
  seen.clear();
  auto failed = walk_prefix(*cursor, bytes("row"), [&](const kernel::EntryView& entry) -> Result<void> {
    seen.push_back(text(entry.key));
    if (seen.size() == 2) return std::unexpected(Error::corrupt("second"));
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), Error::corrupt("second").display());
  EXPECT_EQ(seen, (std::vector<std::string>{"row01000", "row01001"}));
}

// A leaf at a time, the walk meets the same entries with the same values as
// one at a time: whole leaves where no value has overflowed, the leaf with
// the overflowed value entry by entry, and stretches that begin or end
// within a leaf.
TEST_F(PrefixWalk, LeafRunsGiveTheSameEntriesAsSingleSteps) {
  const std::string ab00("ab\x00", 3);
  for (const std::string& prefix :
       std::vector<std::string>{"ab", "abc", "abcd", "row", "row007", "row0199", "row01999", "zz", ab00}) {
    std::vector<std::string> one, many;
    auto walked = walk_prefix(*store_, bytes(prefix), [&](const kernel::EntryView& entry) -> Result<void> {
      one.push_back(text(entry.key) + "=" + text(entry.value));
      return {};
    });
    ASSERT_TRUE(walked) << walked.error().display();
    size_t runs = 0;
    walked = walk_prefix_runs(*store_, bytes(prefix), [&](std::span<const kernel::EntryView> run) -> Result<void> {
      EXPECT_FALSE(run.empty());
      ++runs;
      for (const kernel::EntryView& entry : run) many.push_back(text(entry.key) + "=" + text(entry.value));
      return {};
    });
    ASSERT_TRUE(walked) << walked.error().display();
    EXPECT_EQ(many, one) << "prefix " << prefix;
    // Leaves of 100-byte values come whole: the 2,000 rows take far fewer
    // runs than rows.
    if (prefix == "row") {
      EXPECT_LT(runs, one.size() / 10);
    }
  }

  // The visitor's error ends the walk at that run.
  size_t runs = 0;
  auto failed = walk_prefix_runs(*store_, bytes("row"), [&](std::span<const kernel::EntryView>) -> Result<void> {
    if (++runs == 2) return std::unexpected(Error::corrupt("second"));
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), Error::corrupt("second").display());
  EXPECT_EQ(runs, 2u);
}

TEST_F(PrefixWalk, PresenceAndThePoisonedStore) {
  EXPECT_TRUE(*prefix_present(*store_, bytes("ab")));
  EXPECT_TRUE(*prefix_present(*store_, bytes("row01999")));
  EXPECT_FALSE(*prefix_present(*store_, bytes("abcd")));
  EXPECT_FALSE(*prefix_present(*store_, bytes("c")));

  store_->poison();
  bool visited = false;
  auto walked = walk_prefix(*store_, bytes("ab"), [&](const kernel::EntryView&) -> Result<void> {
    visited = true;
    return {};
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().kernel_error(), KernelError::store_poisoned());
  EXPECT_FALSE(visited);
  walked = walk_prefix_runs(*store_, bytes("ab"), [&](std::span<const kernel::EntryView>) -> Result<void> {
    visited = true;
    return {};
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().kernel_error(), KernelError::store_poisoned());
  EXPECT_FALSE(visited);
  EXPECT_EQ(prefix_present(*store_, bytes("ab")).error().kernel_error(), KernelError::store_poisoned());
}

}  // namespace
}  // namespace dravino::engine::store::pagewal

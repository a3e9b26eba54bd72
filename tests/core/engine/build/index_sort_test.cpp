/*
 * Checks the sort behind index builds: records pushed in any order must come out of the merge
 * ordered by the unsigned bytes of the key, then of the value, whether they passed through a run
 * file or stayed in the buffer. A sort is filled with push, may be forced to write a run with
 * spill, and is used up by finish, which hands its scratch directory to the merge. Expected output
 * mostly comes from sorting the same pairs in memory. Other tests cover the memory budget, damaged
 * runs, and where scratch directories lie and when they are removed.
 */
#include "core/engine/build/index_sort.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/killed_child.h"
#include "support/temp_dir.h"
#include "support/tree_fixture.h"

namespace dravino::engine::build {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::text;

using Records = std::vector<std::pair<std::string, std::string>>;

// The database path only gives the scratch directory its name; the directory itself lies under
// TMPDIR, so a test sets up its TmpdirOverride before it calls this.
IndexSort new_sort(const fs::path& database = "/data/db") {
  auto sort = IndexSort::create(database);
  EXPECT_TRUE(sort) << sort.error().display();
  return std::move(*sort);
}

// ASSERT_TRUE returns from the function it stands in, so this helper has to return void, and a
// failed push ends the helper but not the test that called it.
void push_all(IndexSort& sort, const Records& records) {
  for (const auto& [k, v] : records) ASSERT_TRUE(sort.push(bytes(k), bytes(v)));
}

// Every record of the merge; a failure ends the list with ("error", its
// message).
Records drain(IndexSortMerge& merge) {
  Records out;
  while (true) {
    auto r = merge.next();
    if (!r) {
      EXPECT_EQ(r.error().kind(), Error::Kind::InvalidInput);
      out.emplace_back("error", r.error().message());
      return out;
    }
    if (!*r) return out;
    out.emplace_back(text((*r)->key), text((*r)->value));
  }
}

// Takes the sort by value because finish consumes it, so callers move theirs in. The merge lives
// only inside this function, and the scratch directory is gone when it returns.
Records merged(IndexSort sort) {
  auto merge = std::move(sort).finish();
  EXPECT_TRUE(merge) << merge.error().display();
  return merge ? drain(*merge) : Records{};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::ranges::sort(names);
  return names;
}

// symlink_status reports on `p` itself and not on what a link points to. The mask keeps the nine
// permission bits and drops set-id and sticky bits.
fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

// Rewrites a run file through `change`.
void rewrite(const fs::path& file, const std::function<void(std::string&)>& change) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  in.close();
  change(bytes);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(IndexSort, MergesRunsAndBufferInRecordOrder) {
  testing::TmpdirOverride tmp;
  IndexSort sort = new_sort();
  // Bytes compare unsigned, and a prefix sorts before its extensions.
  push_all(sort, {{"b", "2"}, {"a", "\xff"}, {"", ""}, {"b", "10"}});
  ASSERT_TRUE(sort.spill());
  push_all(sort, {{"ab", ""}, {"b", "1"}, {"a", "\x01"}});
  ASSERT_TRUE(sort.spill());
  // This last batch is not spilled, so the merge has two runs and the buffer to read. Equal
  // records from different sources must all come out: ("", "") is in the first run and in the
  // buffer, and so is ("b", "2"). Values order as bytes, not as numbers, which puts "10" before
  // "2".
  push_all(sort, {{"a", ""}, {"b", "2"}, {"\x80", "x"}, {"", ""}});
  EXPECT_EQ(sort.spill_count(), 2u);
  Records want = {{"", ""},   {"", ""},  {"a", ""},  {"a", "\x01"}, {"a", "\xff"}, {"ab", ""},
                  {"b", "1"}, {"b", "10"}, {"b", "2"}, {"b", "2"},    {"\x80", "x"}};
  EXPECT_EQ(merged(std::move(sort)), want);

  EXPECT_EQ(merged(new_sort()), Records{}) << "an empty sort merges to nothing";
}

TEST(IndexSort, KeysAlikeInTheirFirstSixteenBytesMergeByAllTheirBytes) {
  // Sort and merge first compare the keys' first 16 bytes, zero padded: keys
  // that agree there, or differ only by trailing zero bytes, must still meet
  // in byte order, within a run and across runs and the buffer.
  testing::TmpdirOverride tmp;
  const std::string head = "0123456789abcdef";
  const std::string z(1, '\0');
  // `head` fills the 16 bytes exactly, so `head`, `head + z` and `head + "x"` agree in all of
  // them, and "a", "a\0" and "a\0\0" are the same once padded. Only the full keys settle their
  // order: "a", then "a\0" with values "1" and "2", then "a\0\0".
  const std::vector<Records> sources = {
      {{head + "y", ""}, {"a" + z, "2"}, {head, "1"}, {head + z, ""}},
      {{"a", ""}, {head + "x", "\xff"}, {"a" + z + z, ""}, {head + z, "\x01"}},
      {{head + "x", ""}, {"a" + z, "1"}, {head, ""}, {"a", z}},
  };
  IndexSort sort = new_sort();
  Records want;
  for (size_t i = 0; i < sources.size(); ++i) {
    push_all(sort, sources[i]);
    if (i + 1 < sources.size()) {
      ASSERT_TRUE(sort.spill());
    }
    want.insert(want.end(), sources[i].begin(), sources[i].end());
  }
  // std::string compares its characters as unsigned bytes and std::pair compares the key before
  // the value, so this sort gives the reference order.
  std::ranges::sort(want);
  EXPECT_EQ(merged(std::move(sort)), want);
}

TEST(IndexSort, OrdersKeysWhateverBytesOfTheirHeadsDiffer) {
  // The buffer sorts heads that differ in at most eight bytes by those bytes
  // alone, wherever they lie, and others by comparison; both must give byte
  // order, in a run and in the buffer the merge reads last.
  testing::TmpdirOverride tmp;
  std::mt19937_64 rng(20261216);
  auto byte = [&] { return static_cast<char>(rng() & 0xFF); };
  auto random_bytes = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += byte();
    return s;
  };
  // The explicit length is needed because the prefix holds zero bytes: without it the string would
  // end after five bytes.
  const std::string prefix("\x05\x81\x07\x02\x80\x00\x00\x00\x00", 9);
  struct Case {
    const char* name;
    std::function<std::pair<std::string, std::string>()> record;
  };
  // The cases differ in how many head bytes vary. The first varies in five, as n stays below
  // 65'536 and leaves the value's top byte zero; then come two, at most three, none, exactly
  // eight, and six (byte 2, bytes 6 to 9 and byte 12). Random keys can vary in all 16, which is
  // past the limit of eight and leads to sorting by comparison.
  const std::vector<Case> cases = {
      {"a shared prefix, then a value's low bytes and a sequence",
       [&] {
         const uint64_t n = rng() % 50'000;
         return std::pair{prefix + std::string{char(n >> 16), char(n >> 8), char(n)} + "\x83" + random_bytes(3), ""};
       }},
      {"differing only in the first and last bytes of the head",
       [&] { return std::pair{byte() + std::string(14, 'k') + byte() + random_bytes(rng() % 3), std::string(rng() % 3, 'v')}; }},
      {"short keys, some ending in zero bytes",
       [&] { return std::pair{std::string(rng() % 4, 'a') + std::string(rng() % 3, '\0'), std::string(rng() % 2, '\0')}; }},
      {"one head, differing past it and in long values",
       [&] { return std::pair{std::string(16, 'h') + random_bytes(rng() % 3), random_bytes(rng() % 50 == 0 ? 20'000 : rng() % 200)}; }},
      {"differing in all eight bytes of the head's second half",
       [&] { return std::pair{std::string(8, 'h') + random_bytes(8) + random_bytes(rng() % 3), ""}; }},
      {"differing in two bytes apart and a run across the head's halves",
       [&] { return std::pair{std::string(2, 'h') + byte() + std::string(3, 'h') + random_bytes(4) + "hh" + byte(), ""}; }},
      {"random keys", [&] { return std::pair{random_bytes(1 + rng() % 24), random_bytes(rng() % 4)}; }},
  };
  for (const Case& c : cases) {
    for (const bool spill : {false, true}) {
      IndexSort sort = new_sort();
      Records want;
      for (int i = 0; i < 3000; ++i) {
        auto record = c.record();
        // Every seventh push after the first repeats an earlier record, so duplicates occur within
        // a source and, after a spill, in both the run and the buffer.
        if (i % 7 == 0 && !want.empty()) record = want[rng() % want.size()];
        ASSERT_TRUE(sort.push(bytes(record.first), bytes(record.second)));
        want.push_back(std::move(record));
        if (spill && i == 1999) {
          ASSERT_TRUE(sort.spill());
        }
      }
      std::ranges::sort(want);
      EXPECT_EQ(merged(std::move(sort)), want) << c.name << (spill ? ", across a run" : "");
    }
  }
}

TEST(IndexSort, KeysPushedInTheOrderOfTheirLastBytesStillSortByAllOfThem) {
  // A build pushes its keys in the order of the row sequence they end in,
  // and the buffer leaves out the radix passes over the trailing bytes its
  // keys already stand in order by. Whatever breaks that order, even in a
  // single pair at the very end, must bring those passes back.
  testing::TmpdirOverride tmp;
  const std::string prefix("\x05\x81\x07\x02\x80\x00\x00\x00\x00", 9);
  // The key is 9 + 3 + 1 + 3 = 16 bytes, exactly one head. Both numbers are written high byte
  // first, so byte order is numeric order as long as they stay below 2^24.
  auto posting = [&](uint64_t value, uint64_t sequence) {
    return prefix + std::string{char(value >> 16), char(value >> 8), char(value)} + "\x83" +
           std::string{char(sequence >> 16), char(sequence >> 8), char(sequence)};
  };
  struct Case {
    const char* name;
    std::function<std::string(uint64_t)> key;  // of the i-th push
  };
  constexpr uint64_t kPushes = 3000;
  // The factor 7919 scrambles the values: i = 8 gives 63'352 and i = 9 wraps to 5'750. In the
  // third case the sequences run 2 to 3000 and the last push has 1; in the fourth the values run 1
  // to 2999 and the last is 0. In the fifth the lowest byte is i / 12, at most 249, so it never
  // carries into the bytes above it, which fall from 3000 to 1.
  const std::vector<Case> cases = {
      {"scrambled values, rising sequences", [&](uint64_t i) { return posting(i * 7919 % 65'521, i + 1); }},
      {"values and sequences rising", [&](uint64_t i) { return posting(i / 3, i + 1); }},
      {"rising sequences but for the last pair",
       [&](uint64_t i) { return posting(i * 7919 % 65'521, i + 1 == kPushes ? 1 : i + 2); }},
      {"rising values but for the last pair",
       [&](uint64_t i) { return posting(i + 1 == kPushes ? 0 : i + 1, i + 1); }},
      {"the trailing byte rising, the one before it falling",
       [&](uint64_t i) { return posting(i * 7919 % 65'521, (kPushes - i) << 8 | i / 12); }},
  };
  for (const Case& c : cases) {
    for (const bool spill : {false, true}) {
      IndexSort sort = new_sort();
      Records want;
      for (uint64_t i = 0; i < kPushes; ++i) {
        want.emplace_back(c.key(i), "");
        ASSERT_TRUE(sort.push(bytes(want.back().first), {}));
        // Push 1500 is still part of the run, which leaves the last 1499 to the buffer. The last
        // pair, where two of the cases break the order, is therefore sorted in the buffer.
        if (spill && i == kPushes / 2) {
          ASSERT_TRUE(sort.spill());
        }
      }
      std::ranges::sort(want);
      EXPECT_EQ(merged(std::move(sort)), want) << c.name << (spill ? ", across a run" : "");
    }
  }
}

TEST(IndexSort, BudgetCountsKeyValueAndEightBytes) {
  testing::TmpdirOverride tmp;
  constexpr uint64_t kBudget = 8 * 1024 * 1024;
  // 8192 records of 100 + 916 + 8 = 1024 counted bytes fill the budget.
  auto fill = [](IndexSort& sort) {
    for (int i = 0; i < 8192; ++i) {
      // 7919 is odd, so i * 7919 modulo 8192 takes each value from 0 to 8191 once, out of order.
      // Zero padding to 100 digits makes byte order the numeric order.
      std::string key = fmt::format("{:0100}", (i * 7919) % 8192);
      ASSERT_TRUE(sort.push(bytes(key), bytes(std::string(916, 'v'))));
    }
  };
  {
    IndexSort sort = new_sort();
    fill(sort);
    EXPECT_EQ(sort.spill_count(), 0u) << "exactly the budget stays in memory";
    EXPECT_TRUE(names_in(sort.directory()).empty());
    Records out = merged(std::move(sort));
    ASSERT_EQ(out.size(), 8192u);
    EXPECT_TRUE(std::ranges::is_sorted(out));
  }
  {
    IndexSort sort = new_sort();
    fill(sort);
    // The push that would pass the budget first writes out what is buffered and then keeps its own
    // record: the run holds the 8192 records, and "x" is not in it.
    ASSERT_TRUE(sort.push(bytes("x"), {}));  // 9 bytes more
    EXPECT_EQ(sort.spill_count(), 1u);
    // Each record is 12 bytes of header and its 1016 bytes of key and value.
    EXPECT_EQ(fs::file_size(sort.directory() / "run-000000.dat"), 8192u * 1028u);
  }
  {
    // A record over the budget waits alone for the next push.
    IndexSort sort = new_sort();
    std::string big(kBudget, 'b');
    // Counted as 3 + 8'388'608 + 8 bytes, this record is over the budget by itself, but with
    // nothing buffered before it there is nothing to spill.
    ASSERT_TRUE(sort.push(bytes("big"), bytes(big)));
    EXPECT_EQ(sort.spill_count(), 0u);
    ASSERT_TRUE(sort.push(bytes("after"), bytes("x")));
    EXPECT_EQ(sort.spill_count(), 1u);
    EXPECT_EQ(fs::file_size(sort.directory() / "run-000000.dat"), 12u + 3u + kBudget);
    Records out = merged(std::move(sort));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, "after");
    EXPECT_EQ(out[1].second.size(), kBudget);
  }
}

TEST(IndexSort, RunsArePrivateNumberedFilesInTheBaseDirectory) {
  testing::TmpdirOverride tmp;
  IndexSort sort = new_sort("/srv/data/orders/");
  fs::path base = tmp.path() / "zq-index-sort" / "orders";
  EXPECT_EQ(sort.directory().parent_path(), base);
  EXPECT_TRUE(sort.directory().filename().native().starts_with(fmt::format("zq-idxsort-{}-", ::getpid())));
  for (const auto& p : {tmp.path() / "zq-index-sort", base, sort.directory()}) {
    EXPECT_EQ(mode_of(p), fs::perms::owner_all) << p;
  }
  // The keys fall from k10 to k00, one to a run, so the smallest key lies in the run written last.
  // Eleven runs take the numbering to two digits, where the zero padding keeps name order equal to
  // run order.
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(sort.push(bytes(fmt::format("k{:02}", 10 - i)), {}));
    ASSERT_TRUE(sort.spill());
  }
  std::vector<std::string> names = names_in(sort.directory());
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.front(), "run-000000.dat");
  EXPECT_EQ(names.back(), "run-000010.dat");
  EXPECT_EQ(mode_of(sort.directory() / names.back()), fs::perms::owner_read | fs::perms::owner_write);
  // The first run holds the last key: a 12-byte header and 3 bytes of key.
  EXPECT_EQ(fs::file_size(sort.directory() / "run-000000.dat"), 15u);

  fs::path directory = sort.directory();
  auto merge = std::move(sort).finish();
  ASSERT_TRUE(merge);
  auto first = merge->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(text((**first).key), "k00");
  // The directory has to outlast finish, as the merge still reads its runs. Assigning an empty
  // merge below destroys the one that owns it.
  EXPECT_TRUE(fs::exists(directory));
  *merge = IndexSortMerge();
  EXPECT_FALSE(fs::exists(directory)) << "the merge removes the directory it took over";
  EXPECT_TRUE(names_in(base).empty());
}

TEST(IndexSort, TiesGoToTheEarlierSource) {
  // Identical records cannot be told apart by their bytes, but by when the
  // merge reads past them: each source's next record is damaged, so the
  // first call fails exactly when the tie went to that source.
  testing::TmpdirOverride tmp;
  // The last record, ("y", ""), takes 12 + 1 bytes; without its final two not even its header is
  // whole, while ("x", "1") before it stays readable. The merge reads a source's next record
  // before it returns the current one, so the error replaces the "x" of the damaged run. In the
  // first part run 0 has already given its "x" by then; in the second the damaged run comes first
  // and no record gets out.
  auto damage = [](IndexSort& sort, const std::string& run) {
    fs::path file = sort.directory() / run;
    fs::resize_file(file, fs::file_size(file) - 2);  // into the last record
  };
  {
    IndexSort sort = new_sort();
    push_all(sort, {{"x", "1"}});
    ASSERT_TRUE(sort.spill());
    push_all(sort, {{"x", "1"}, {"y", ""}});
    ASSERT_TRUE(sort.spill());
    damage(sort, "run-000001.dat");
    auto merge = std::move(sort).finish();
    ASSERT_TRUE(merge);
    EXPECT_EQ(drain(*merge), (Records{{"x", "1"}, {"error", "index sort: failed to fill whole buffer"}}))
        << "run 0 gives its copy first";
  }
  {
    IndexSort sort = new_sort();
    push_all(sort, {{"x", "1"}, {"y", ""}});
    ASSERT_TRUE(sort.spill());
    push_all(sort, {{"x", "1"}});
    damage(sort, "run-000000.dat");
    auto merge = std::move(sort).finish();
    ASSERT_TRUE(merge);
    EXPECT_EQ(drain(*merge), (Records{{"error", "index sort: failed to fill whole buffer"}}))
        << "a run gives its copy before the buffer";
  }
}

TEST(IndexSort, DamagedRunsFailTheMerge) {
  testing::TmpdirOverride tmp;
  // run-000000.dat: "a"/"1" (bytes 0..14), then "key"/"value" (14..34).
  auto fails = [](const char* error) { return Records{{"error", error}}; };
  // The same message stands for too few and too many records: the run's count is compared with
  // what the file turns out to hold.
  const char* unread = "index sort: run-000000.dat does not hold the 2 records written to it";
  const char* short_run = "index sort: failed to fill whole buffer";
  const char* checksum = "index sort: scratch record checksum mismatch";
  struct Case {
    const char* name;
    // Offsets in the second record: key length from 14, value length from 18, both low byte first,
    // checksum from 22, key from 26, value from 29. So b[27] is the 'e' of "key", cutting at 20
    // leaves half a header, and cutting at 30 leaves one byte of the value. Setting b[14] to 4
    // exceeds the longest key written, which has 3 bytes.
    std::function<void(std::string&)> change;
    Records want;
  };
  // Most failures come with reading past "a", which is then lost.
  const Case cases[] = {
      {"cut at the record boundary", [](std::string& b) { b.resize(14); }, fails(unread)},
      {"cut in a header", [](std::string& b) { b.resize(20); }, fails(short_run)},
      {"cut in the value", [](std::string& b) { b.resize(30); }, fails(short_run)},
      {"a flipped key byte", [](std::string& b) { b[27] ^= 1; }, fails(checksum)},
      {"a flipped checksum byte", [](std::string& b) { b[22] ^= 1; }, fails(checksum)},
      {"the ignored top bit of a value length", [](std::string& b) { b[21] ^= 0x80; }, fails(checksum)},
      {"a key length past the run's longest",
       [](std::string& b) { b[14] = 4; },
       fails("index sort: scratch record length exceeds its writer's bound")},
      {"a record appended, found past the last one",
       [](std::string& b) { b += b.substr(14); },
       {{"a", "1"}, {"b", ""}, {"error", unread}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexSort sort = new_sort();
    // Pushed out of order, but the spill sorts them, so "a" is the file's first record, as the
    // offsets require. "b", pushed later, stays in the buffer and sorts between the two; the
    // appended record therefore shows only after "a" and "b" are out.
    push_all(sort, {{"key", "value"}, {"a", "1"}});
    ASSERT_TRUE(sort.spill());
    push_all(sort, {{"b", ""}});
    fs::path directory = sort.directory();
    rewrite(directory / "run-000000.dat", c.change);
    auto merge = std::move(sort).finish();
    ASSERT_TRUE(merge);
    EXPECT_EQ(drain(*merge), c.want);
    *merge = IndexSortMerge();
    EXPECT_FALSE(fs::exists(directory));
  }
  // A run whose first record is damaged fails finish, which removes the
  // directory at once.
  IndexSort sort = new_sort();
  push_all(sort, {{"key", "value"}});
  ASSERT_TRUE(sort.spill());
  fs::path directory = sort.directory();
  fs::resize_file(directory / "run-000000.dat", 2);
  auto merge = std::move(sort).finish();
  ASSERT_FALSE(merge);
  EXPECT_EQ(merge.error().message(), short_run);
  EXPECT_FALSE(fs::exists(directory));
}

TEST(IndexSort, DirectoryGoesWithAnUnfinishedSort) {
  testing::TmpdirOverride tmp;
  fs::path directory;
  {
    IndexSort sort = new_sort();
    push_all(sort, {{"a", "1"}});
    ASSERT_TRUE(sort.spill());
    push_all(sort, {{"b", "2"}});
    directory = sort.directory();
    ASSERT_TRUE(fs::exists(directory / "run-000000.dat"));
  }
  EXPECT_FALSE(fs::exists(directory));
  EXPECT_TRUE(fs::is_directory(directory.parent_path())) << "the base directory stays";
}

// A build killed mid-way cannot remove its sort directory; the next sort of
// the same database does, and removes nothing else: not what a live process
// holds, not another user's directory, not a link or what it points to.
TEST(IndexSort, TheNextSortRemovesWhatAKilledSortLeft) {
  testing::TmpdirOverride tmp;
  const fs::path base = tmp.path() / "zq-index-sort" / "db";
  const auto child = testing::kill_after(
      [](int report_fd) {
        auto sort = IndexSort::create("/data/db");
        if (!sort) ::_exit(3);
        // Each push counts a little over 1 MiB, so the eighth passes the 8 MiB budget and writes a
        // run of the seven before it. The child reports only once that run exists and then waits
        // to be killed, so the sort's destructor never runs. Codes 3, 4 and 5 tell which step
        // failed.
        const std::string value(1 << 20, 'v');
        for (int i = 0; i < 9; ++i) {
          if (!sort->push(bytes(fmt::format("k{}", i)), bytes(value))) ::_exit(4);
        }
        const uint64_t spilled = sort->spill_count();
        if (spilled == 0 || ::write(report_fd, &spilled, sizeof spilled) != sizeof spilled) ::_exit(5);
        while (true) ::pause();
      },
      1, std::chrono::microseconds(0));
  ASSERT_TRUE(child.killed) << "the child stopped by itself with code " << child.exit_code;
  const std::vector<std::string> left = names_in(base);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(fs::exists(base / left[0] / "run-000000.dat"));
  // Cuts the name after the process number: "zq-idxsort-4711-0-x" would become "zq-idxsort-4711".
  // Names built on it seem to belong to the dead process.
  const std::string dead = left[0].substr(0, left[0].find('-', std::string("zq-idxsort-").size()));

  // Beside it: what the dead process's bulk load left, and what must stay.
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere / "run-000000.dat").put('x');
  const auto plant = [&](const std::string& name) {
    fs::create_directory(base / name);
    std::ofstream(base / name / "run-000000.dat").put('x');
  };
  // Only this plant is expected to go, along with what the child left. The others stay: the parent
  // process is alive, "x" is no process number, and the link carries the dead process's number but
  // is not a directory itself.
  const std::string dead_bulk = "zq-bulk-" + dead.substr(std::string("zq-idxsort-").size()) + "-a1b2c3";
  plant(dead_bulk);
  const std::string live = fmt::format("zq-idxsort-{}-0-a1b2c3", ::getppid());
  plant(live);
  const std::string unnumbered = "zq-idxsort-x-0-a1b2c3";
  plant(unnumbered);
  const std::string link = dead + "-1-a1b2c3";
  fs::create_directory_symlink(elsewhere, base / link);
  std::vector<std::string> kept = {link, live, unnumbered};
  if (::geteuid() == 0) {  // only root can give a directory away
    const std::string foreign = dead + "-2-a1b2c3";
    plant(foreign);
    ASSERT_EQ(::chown((base / foreign).c_str(), 65534, 65534), 0);
    kept.push_back(foreign);
  }

  // Creating the sort does the removal. Its own new directory then stands in the base too, so it
  // joins the expected names.
  IndexSort sort = new_sort("/data/db");
  kept.push_back(sort.directory().filename());
  std::ranges::sort(kept);
  EXPECT_EQ(names_in(base), kept);
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"run-000000.dat"});
}

TEST(IndexSort, BaseDirectoryFollowsTmpdirAndTheDatabaseName) {
  struct Case {
    const char* tmpdir;  // nullptr: unset
    const char* database;
    fs::path temporary;
    fs::path below;
  };
  // An empty TMPDIR counts as unset. A trailing slash is dropped before the last component is
  // taken, and a path that ends in no usable name ("/", ".." or ".") gets no directory of its own
  // below the shared one.
  const Case cases[] = {
      {nullptr, "/data/db", "/tmp", "zq-index-sort/db"},
      {"", "/data/db", "/tmp", "zq-index-sort/db"},
      {"/var/scratch", "/data/db/", "/var/scratch", "zq-index-sort/db"},
      {"/var/scratch", "db", "/var/scratch", "zq-index-sort/db"},
      {"/var/scratch", "/", "/var/scratch", "zq-index-sort"},
      {"/var/scratch", "/data/..", "/var/scratch", "zq-index-sort"},
      {"/var/scratch", "/data/.", "/var/scratch", "zq-index-sort"},
  };
  testing::TmpdirOverride restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    if (c.tmpdir) {
      ::setenv("TMPDIR", c.tmpdir, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    kernel::SpillBase base = index_sort_base_dir(c.database);
    EXPECT_EQ(base.temporary, c.temporary);
    EXPECT_EQ(base.below, c.below);
  }
}

TEST(IndexSort, UnsafeBaseComponentsAreNotUsed) {
  // Each case plants something in the base; the sort then goes straight
  // into the temporary directory and leaves the plant alone.
  enum class Plant { Symlink, File, ForeignOwner };
  struct Case {
    const char* name;
    fs::path at;  // below TMPDIR
    Plant plant;
  };
  const Case cases[] = {
      {"link as the shared component", "zq-index-sort", Plant::Symlink},
      {"link as the database component", "zq-index-sort/db", Plant::Symlink},
      {"file as the shared component", "zq-index-sort", Plant::File},
      {"shared component of another user", "zq-index-sort", Plant::ForeignOwner},
      {"database component of another user", "zq-index-sort/db", Plant::ForeignOwner},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plant == Plant::ForeignOwner && !root) continue;  // only root can give a directory away
    testing::TmpdirOverride tmp;
    fs::path at = tmp.path() / c.at;
    // For a plant at the database component this makes a proper shared component first, so that
    // the plant is the only thing wrong with the path.
    fs::create_directories(at.parent_path());
    fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    switch (c.plant) {
      case Plant::Symlink: fs::create_directory_symlink(elsewhere, at); break;
      case Plant::File: std::ofstream(at).put('x'); break;
      case Plant::ForeignOwner:
        fs::create_directory(at);
        ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
        break;
    }
    fs::path directory;
    {
      IndexSort sort = new_sort("/data/db");
      directory = sort.directory();
      EXPECT_EQ(directory.parent_path(), tmp.path());
      push_all(sort, {{"a", "1"}});
      ASSERT_TRUE(sort.spill());
      EXPECT_EQ(merged(std::move(sort)), (Records{{"a", "1"}}));
    }
    EXPECT_FALSE(fs::exists(directory));
    // Had the sort followed the link, its files would have gone here.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (c.plant == Plant::ForeignOwner) {
      EXPECT_TRUE(fs::is_empty(at));
    }
  }
}

}  // namespace
}  // namespace dravino::engine::build

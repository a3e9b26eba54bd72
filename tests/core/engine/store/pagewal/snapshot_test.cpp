// The store-level pieces of a snapshot reader: the snapshot pager, which
// serves a snapshot's pages and refuses every write, and the admission
// checks of the publication hint against the metadata and the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/engine/store/pagewal/snapshot_admission.h"
#include "core/engine/store/pagewal/snapshot_gate.h"
#include "core/engine/store/pagewal/snapshot_pager.h"
#include "support/temp_dir.h"
#include "support/wal_builder.h"

namespace dravino::engine::store::pagewal {
namespace {

using kernel::KernelError;
using testing::sample_page;
using testing::TempDir;

std::string shown(const kernel::KResult<void>& r) { return r ? "ok" : r.error().debug(); }
template <class T>
std::string shown(const kernel::KResult<T>& r) {
  return r ? "ok" : r.error().debug();
}

// A log of two commits over six pages: seq 1 rewrites page 3, seq 2 page 3
// again and page 6 (the extent grows to 7), and seq 3's image of page 4 is
// logged but not committed. The snapshot is taken at seq 1.
struct SnapshotFixture {
  SnapshotFixture() {
    CheckpointMeta m;
    m.identity = testing::test_identity();
    m.root = 2;
    builder.emplace(dir.path(), m, 6);
    builder->transaction(1, {3}, 6);
    builder->image(3, 2, 2);
    builder->image(6, 2, 2);
    builder->meta_image(2);
    builder->commit(2, 7);
    builder->image(4, 3, 3);
    builder->write_log();
    auto first = builder->replay(FRAME_SIZE * 3);
    EXPECT_TRUE(first);
    auto data = kernel::FilePager::open(dir / "data");
    auto wal = kernel::FilePager::open(dir / "wal");
    shared = std::make_shared<WalShared>(*data, *wal, std::move(*first), SyncMode::Off);
    pager = std::make_unique<SnapshotPager>(shared, shared->trail.index(), shared->lock()->published_extent);
  }
  TempDir dir;
  std::optional<testing::WalBuilder> builder;
  std::shared_ptr<WalShared> shared;
  std::unique_ptr<SnapshotPager> pager;
};

TEST(SnapshotPager, ServesTheSnapshotsFramesWithinItsExtentAndNothingLater) {
  SnapshotFixture f;
  EXPECT_EQ(f.pager->len().value(), 6u * 4096);
  auto data_page = [&](uint32_t page_no) {
    PageImage page;
    EXPECT_TRUE(f.builder->data().read_exact_at(page, uint64_t{page_no} * 4096));
    return page;
  };
  const auto& seq1_page3 = f.builder->frames[0].body();
  std::array<uint8_t, 2 * 4096> two;
  ASSERT_TRUE(f.pager->read_exact_at(two, 2 * 4096));
  EXPECT_TRUE(std::ranges::equal(std::span(two).first(4096), data_page(2))) << "from data";
  EXPECT_TRUE(std::ranges::equal(std::span(two).last(4096), seq1_page3)) << "seq 1's frame";
  PageImage page;
  ASSERT_TRUE(f.pager->read_exact_at(page, 4 * 4096));
  EXPECT_EQ(page, data_page(4)) << "never the later, uncommitted frame";
  ASSERT_TRUE(f.pager->read_exact_at(page, 5 * 4096)) << "the last page of the extent";
  EXPECT_TRUE(f.pager->read_exact_at(std::span<uint8_t>(), 4096));

  struct Case {
    uint64_t offset;
    size_t length;
    const char* expected;
  };
  for (const Case& c : {Case{4095, 4096, "CorruptWal { offset: 0, why: \"unaligned snapshot read\" }"},
                        Case{4096, 100, "CorruptWal { offset: 0, why: \"unaligned snapshot read\" }"},
                        Case{5 * 4096, 8192, "CorruptWal { offset: 0, why: \"snapshot page extent\" }"},
                        Case{6 * 4096, 4096, "CorruptWal { offset: 0, why: \"snapshot page extent\" }"}}) {
    std::vector<uint8_t> buffer(c.length);
    EXPECT_EQ(shown(f.pager->read_exact_at(buffer, c.offset)), c.expected) << c.offset << "+" << c.length;
  }
}

TEST(SnapshotPager, RefusesEveryWriteSyncAndResizeAndChangesNothing) {
  SnapshotFixture f;
  const auto wal_before = f.shared->wal->len().value();
  const auto data_before = std::filesystem::file_size(f.dir / "data");
  const auto page = sample_page(3, 9);
  EXPECT_EQ(shown(f.pager->write_all_at(page, 3 * 4096)), "ReadOnly");
  EXPECT_EQ(shown(f.pager->sync_data()), "ReadOnly");
  EXPECT_EQ(shown(f.pager->sync_all()), "ReadOnly");
  EXPECT_EQ(shown(f.pager->sync_directory()), "ReadOnly");
  EXPECT_EQ(shown(f.pager->set_len(0)), "ReadOnly");
  EXPECT_EQ(f.pager->barrier_name(), "read only");
  EXPECT_FALSE(f.pager->manages_free_pages());
  EXPECT_FALSE(f.pager->take_free_page().value());
  EXPECT_EQ(f.shared->wal->len().value(), wal_before);
  EXPECT_EQ(std::filesystem::file_size(f.dir / "data"), data_before);
  PageImage read;
  ASSERT_TRUE(f.pager->read_exact_at(read, 3 * 4096));
  EXPECT_TRUE(std::ranges::equal(read, f.builder->frames[0].body()));
}

TEST(SnapshotStore, AtMostEightSnapshotsOfOneSharedStateEachInsideItsGate) {
  SnapshotFixture f;
  f.pager.reset();
  std::vector<std::unique_ptr<PageWalStore>> stores;
  for (int i = 0; i < 8; ++i) {
    auto store = PageWalStore::open_snapshot(f.shared, f.dir.path(), MIN_BUDGET_BYTES, std::nullopt);
    ASSERT_TRUE(store) << store.error().display();
    EXPECT_FALSE((*store)->writable());
    EXPECT_EQ(shown((*store)->checkpoint()), "ReadOnly");
    stores.push_back(std::move(*store));
  }
  auto ninth = PageWalStore::open_snapshot(f.shared, f.dir.path(), MIN_BUDGET_BYTES, std::nullopt);
  EXPECT_EQ(shown(ninth), "ResourceLimit(\"page-WAL permits at most eight snapshots\")");
  EXPECT_EQ(f.shared->snapshots.inside(), 8u);
  EXPECT_FALSE(f.shared->snapshots.try_close()) << "no checkpoint under a live snapshot";
  stores.pop_back();
  EXPECT_TRUE(PageWalStore::open_snapshot(f.shared, f.dir.path(), MIN_BUDGET_BYTES, std::nullopt));
  stores.clear();
  EXPECT_EQ(f.shared->snapshots.inside(), 0u) << "each store gives its place back";
}

// A follower's seat holds the gate as a counted place does: no checkpoint
// closes it while someone sits, a closer waits for the seat to be given
// up, and a follower that comes while the gate is closed waits outside.
TEST(SnapshotGate, ASeatKeepsTheGateOpenAndWaitsOutsideWhileItIsClosed) {
  SnapshotGate gate;
  auto counted = gate.enter(8);
  ASSERT_TRUE(counted);
  {
    auto seated = gate.sit(3);
    EXPECT_EQ(gate.inside(), 2u);
    counted.reset();
    EXPECT_FALSE(gate.try_close()) << "a seat is taken";
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      auto closure = gate.close();
      closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load()) << "the closer waits for the seat";
    seated.release();
    closer.join();
    EXPECT_TRUE(closed.load());
  }
  std::atomic<bool> sat{false};
  std::optional<SnapshotGate::Closure> closure = gate.try_close();
  ASSERT_TRUE(closure);
  std::thread follower([&] {
    auto seated = gate.sit(5);
    sat = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sat.load()) << "a follower waits while the gate is closed";
  closure.reset();
  follower.join();
  EXPECT_TRUE(sat.load());
  EXPECT_EQ(gate.inside(), 0u);
}

// The trail keeps each commit as the entries it changed: whatever mix of
// commits, abandoned transactions and checkpoints, a follower that moves
// from any commit to any later one holds exactly the index of that commit,
// having taken in only the entries between (all of the epoch's when it
// meets a new one), with that commit's extent and the writer's watched
// counts moved as they moved; every page it had cached and is not told is
// stale reads the same at the new commit; and the writer's index after an
// abandoned transaction is the last commit's.
TEST(CommitTrail, AFollowerHoldsTheIndexOfTheCommitItMovedTo) {
  WalShared shared(nullptr, nullptr, WalState{}, SyncMode::Off);
  WalState& state = *shared.lock();
  // What each page holds, as the number of the write that last changed it.
  using Contents = std::map<uint32_t, uint64_t>;
  struct Commit {
    WalIndex index;
    size_t entries = 0;  // in the trail up to it, this epoch
    WatchCounts watched{};
    uint32_t extent = 0;
  };
  std::map<uint64_t, Commit> epoch{{0, {}}};  // by sequence
  std::map<uint64_t, Contents> contents{{0, {}}};  // of every commit
  Contents written;
  uint64_t sequence = 0, offset = 0, writes = 0;
  size_t entries_so_far = 0;
  auto log = [&](uint32_t page_no) {
    const WalIndexEntry entry{static_cast<uint32_t>(offset), page_no};
    state.index[page_no] = entry;
    state.transaction_pages.emplace_back(page_no, entry);
    written[page_no] = ++writes;
    offset += FRAME_SIZE;
  };
  struct Follower {
    TrailPlace place;
    WalIndex index;
    Contents cached;
    uint64_t at = 0;
  };
  // Three move every few commits; the last only every 150, across more
  // than one checkpoint.
  std::vector<Follower> followers(4);
  IndexEntries entries;
  std::vector<uint32_t> stale;
  bool all_stale_seen = false, kept_across_checkpoint = false;
  for (uint32_t t = 1; t <= 400; ++t) {
    const Contents before = written;
    // A few pages, the first logged twice.
    const uint32_t pages = 1 + t % 4;
    log((t * 7) % 97);
    for (uint32_t i = 0; i < pages; ++i) log((t * 7 + i * 13) % 97);
    if (t % 7 == 0) {
      abandon_transaction_pages(shared, state);
      written = before;
      EXPECT_EQ(state.index, epoch.rbegin()->second.index) << "abandoned transaction " << t;
      EXPECT_TRUE(state.transaction_pages.empty());
      continue;
    }
    const WatchCounts watched{t, 0, t / 10, t * 3};
    entries_so_far += state.transaction_pages.size();
    shared.trail.append(++sequence, 100 + t, 2, state.transaction_pages, watched);
    state.transaction_pages.clear();
    epoch[sequence] = Commit{state.index, entries_so_far, watched, 100 + t};
    contents[sequence] = written;
    if (t % 61 == 0) {
      // A checkpoint empties the log: a new epoch from the newest commit.
      state.index.clear();
      shared.trail.emptied(2);
      epoch = {{sequence, Commit{{}, 0, watched, 100 + t}}};
      entries_so_far = 0;
    }
    Follower& f = t % 150 == 0 ? followers[3] : followers[t % 3];
    const uint64_t back = t % 3 + (t % 11 == 0 ? 70 : 0);
    const uint64_t to = std::max(f.at, sequence > back ? sequence - back : 0);
    const TrailPlace from = f.place;
    const TrailMove move = shared.trail.follow(f.place, to, entries, stale);
    if (move.restarted) f.index.clear();
    for (const auto& [page_no, entry] : entries) f.index[page_no] = entry;
    const uint64_t landed = std::max(to, epoch.begin()->first);
    const Commit& there = epoch.at(landed);
    EXPECT_EQ(f.index, there.index) << "moved to " << to << " after commit " << t;
    EXPECT_EQ(f.place.sequence, landed);
    EXPECT_EQ(move.moved, landed != f.at || move.restarted);
    EXPECT_EQ(move.restarted, from.epoch != f.place.epoch);
    EXPECT_EQ(move.extent, there.extent);
    if (move.moved && !move.restarted) {
      EXPECT_EQ(entries.size(), there.entries - epoch.at(f.at).entries) << "only the entries between";
    }
    all_stale_seen |= move.all_stale;
    kept_across_checkpoint |= move.restarted && !move.all_stale && from.epoch != 0;
    if (move.all_stale) {
      f.cached.clear();
      EXPECT_EQ(move.watched_moves, (WatchCounts{1, 1, 1, 1})) << "every group moved";
    } else if (move.moved && from.watched) {
      EXPECT_EQ(move.watched_moves[3], there.watched[3] - (*from.watched)[3]);
    }
    for (uint32_t page_no : stale) f.cached.erase(page_no);
    for (const auto& [page_no, version] : f.cached) {
      EXPECT_EQ(version, contents.at(landed)[page_no]) << "page " << page_no << " kept stale at " << landed;
    }
    f.cached = contents.at(landed);
    f.at = landed;
  }
  EXPECT_TRUE(all_stale_seen && kept_across_checkpoint);
}

// A "readers.lock" of the two given copies (either may be damaged).
struct HintFile {
  HintFile(std::array<uint8_t, 48> a, std::array<uint8_t, 48> b, size_t length = 96) {
    auto file = kernel::FilePager::create(dir / "readers.lock");
    std::vector<uint8_t> bytes(a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    bytes.resize(length);
    EXPECT_TRUE((*file)->write_all_at(bytes, 0));
    pager = *file;
  }
  TempDir dir;
  std::shared_ptr<kernel::FilePager> pager;
};

TEST(SnapshotAdmission, TheHintCopyThatWins) {
  const DatabaseId id = testing::test_identity();
  auto hint = [&](uint64_t published, uint32_t end, DatabaseId identity) {
    return PublicationHint{identity, 0, published, end}.encode();
  };
  auto damaged = [](std::array<uint8_t, 48> copy) {
    copy[30] ^= 1;
    return copy;
  };
  const auto a = hint(4, 4144 * 3, id), b = hint(5, 4144 * 5, id), same = hint(4, 4144 * 7, id);
  const auto other = hint(9, 0, testing::test_identity(9));
  struct Case {
    const char* name;
    std::array<uint8_t, 48> first, second;
    size_t length;
    const char* expected;  // the published WAL end chosen, or the refusal
  };
  for (const Case& c : {
           Case{"B damaged: A", a, damaged(b), 96, "12432"},
           Case{"A damaged: B", damaged(a), b, 96, "20720"},
           Case{"B newer", a, b, 96, "20720"},
           Case{"A newer", b, a, 96, "20720"},
           Case{"a tie: A", a, same, 96, "12432"},
           Case{"B of another database", a, other, 96, "12432"},
           Case{"none valid", damaged(a), other, 96,
                "Io(Custom { kind: WouldBlock, error: \"publication hint damaged or from another database\" })"},
           Case{"short", a, b, 95,
                "Io(Custom { kind: WouldBlock, error: \"no publication hint beside the live writer\" })"},
       }) {
    HintFile file(c.first, c.second, c.length);
    auto chosen = check_publication_hint(*file.pager, id);
    EXPECT_EQ(chosen ? std::to_string(chosen->published_wal_end) : chosen.error().debug(), c.expected) << c.name;
  }
}

TEST(SnapshotAdmission, TheHintMustNameACommitTheMetadataAndLogHold) {
  struct Case {
    uint64_t checkpoint, published;
    uint32_t end;
    uint64_t covered, wal_length;
    const char* expected;
  };
  const char* history = "Io(Custom { kind: WouldBlock, error: \"publication hint from another checkpoint history\" })";
  const char* exceeds = "Io(Custom { kind: WouldBlock, error: \"publication hint exceeds the WAL\" })";
  for (const Case& c : {
           Case{3, 7, 4144 * 2, 3, 4144 * 2, "8288"},
           Case{3, 7, 4144 * 2, 7, 4144 * 9, "8288"},
           Case{3, 7, 0, 7, 0, "0"},
           Case{3, 7, 4144, 2, 4144, history},
           Case{3, 7, 4144, 8, 4144, history},
           Case{3, 7, 4143, 3, 4144 * 4, exceeds},
           Case{3, 7, 4144 * 3, 3, 4144 * 2, exceeds},
           Case{3, 7, 0, 6, 0,
                "Io(Custom { kind: WouldBlock, error: \"publication hint names an unabsorbed transaction without "
                "WAL\" })"},
       }) {
    PublicationHint hint{testing::test_identity(), c.checkpoint, c.published, c.end};
    auto end = check_publication_bounds(hint, c.covered, c.wal_length);
    EXPECT_EQ(end ? std::to_string(*end) : end.error().debug(), c.expected)
        << c.end << " covered " << c.covered << " wal " << c.wal_length;
  }
}

}  // namespace
}  // namespace dravino::engine::store::pagewal

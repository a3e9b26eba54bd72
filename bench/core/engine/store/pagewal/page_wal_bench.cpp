// The page-WAL store, side by side with SQLite 3 where the two compare:
//  - commit latency and commits per second for transactions of one 100-byte
//    record, sync full / normal / off against SQLite in WAL mode with
//    synchronous FULL / NORMAL / OFF, both in fresh directories of the same
//    file system, and against the disk's floor for such a commit: its three
//    frames written with one call and one fdatasync, appended to a log that
//    is emptied at 4 MiB (as a checkpoint empties ours) or rewritten in place
//    (as SQLite reuses its log);
//  - 1,000,000 sorted entries of 16-byte keys and 100-byte values, bulk
//    loaded or inserted. The log holds at most 16 MiB, so both load in ten
//    transactions of 100,000 entries (each bulk load builds a tree of its
//    own; the inserts go to one tree), committing after each;
//  - a checkpoint of a log of almost 4 MiB (the automatic threshold);
//  - replay of a 16 MiB log, alone and as part of the writer open.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/store/pagewal/replay.h"
#include "core/engine/store/pagewal/store_open.h"
#include "core/kernel/bulk.h"
#include "core/kernel/files.h"
#include "core/kernel/io.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace page_wal_bench {

namespace fs = std::filesystem;
using namespace dravino::engine::store::pagewal;
using namespace dravino::bench;
using dravino::testing::TempDir;
using dravino::kernel::BulkLoader;
using dravino::kernel::BulkRecord;
using dravino::kernel::BulkSource;

std::unique_ptr<PageWalStore> open_store(const fs::path& dir, SyncMode sync) {
  return must(open_writer_store(dir, StoreConfig{DEFAULT_BUDGET_BYTES, IoMode::Buffered, sync}), "open");
}

std::array<uint8_t, 16> key16(uint64_t i) {
  std::array<uint8_t, 16> k{};
  std::memcpy(k.data(), "bench:k:", 8);
  for (int b = 0; b < 8; ++b) k[8 + b] = static_cast<uint8_t>(i >> (56 - 8 * b));
  return k;
}

const std::array<uint8_t, 100>& value100() {
  static const std::array<uint8_t, 100> v = [] {
    std::array<uint8_t, 100> a{};
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 13 + 1);
    return a;
  }();
  return v;
}

// Commits of one 100-byte record; the argument is the sync mode (full, normal, off).

void commit_arguments(benchmark::internal::Benchmark* b) {
  b->ArgName("sync")->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void BM_StoreCommit(benchmark::State& state) {
  TempDir dir;
  auto store = open_store(dir.path(), static_cast<SyncMode>(state.range(0)));
  uint64_t i = 0;
  for (auto _ : state) {
    must(store->put(key16(i++), value100()).has_value(), "put");
    must(store->commit().has_value(), "commit");
  }
  state.counters["commits/s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreCommit)->Apply(commit_arguments);

void BM_SqliteCommit(benchmark::State& state) {
  static const char* modes[] = {"FULL", "NORMAL", "OFF"};
  SqliteFile file(fmt::format("PRAGMA journal_mode=WAL; PRAGMA synchronous={}; "
                              "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID",
                              modes[state.range(0)]),
                  "db.sqlite");
  Statement insert(file.db(), "INSERT INTO t VALUES (?, ?)");
  uint64_t i = 0;
  for (auto _ : state) {
    auto k = key16(i++);
    sqlite3_bind_blob(insert.get(), 1, k.data(), k.size(), SQLITE_STATIC);
    sqlite3_bind_blob(insert.get(), 2, value100().data(), value100().size(), SQLITE_STATIC);
    must(sqlite3_step(insert.get()) == SQLITE_DONE, "insert");
    sqlite3_reset(insert.get());
  }
  state.counters["commits/s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SqliteCommit)->Apply(commit_arguments);

// The argument is 1 for appending, 0 for rewriting in place.
void BM_LogFloor(benchmark::State& state) {
  constexpr uint64_t kLogBytes = 4 * 1024 * 1024;
  bool append = state.range(0) == 1;
  TempDir dir;
  int fd = ::open((dir.path() / "log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  must(fd >= 0, "open the log");
  std::vector<uint8_t> frames(3 * FRAME_SIZE, 0x5A);
  if (!append) {
    std::vector<uint8_t> log(kLogBytes, 0);
    must(::pwrite(fd, log.data(), log.size(), 0) == static_cast<ssize_t>(log.size()), "fill the log");
    must(::fdatasync(fd) == 0, "sync the log");
  }
  uint64_t at = 0, i = 0;
  for (auto _ : state) {
    if (at + frames.size() > kLogBytes) {
      at = 0;
      if (append) must(::ftruncate(fd, 0) == 0, "empty the log");
    }
    frames[0] = static_cast<uint8_t>(i++);
    must(::pwrite(fd, frames.data(), frames.size(), static_cast<off_t>(at)) ==
             static_cast<ssize_t>(frames.size()),
         "write");
    must(::fdatasync(fd) == 0, "fdatasync");
    at += frames.size();
  }
  ::close(fd);
  state.counters["commits/s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogFloor)->ArgName("append")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 1,000,000 sorted entries in ten transactions.

constexpr uint64_t kEntries = 1'000'000;
constexpr uint64_t kPerTransaction = 100'000;

class KeyRange final : public BulkSource {
 public:
  KeyRange(uint64_t from, uint64_t to) : next_(from), end_(to) {}
  std::optional<BulkRecord> next() override {
    if (next_ == end_) return std::nullopt;
    key_ = key16(next_++);
    return BulkRecord{key_, value100()};
  }

 private:
  uint64_t next_, end_;
  std::array<uint8_t, 16> key_{};
};

void load_arguments(benchmark::internal::Benchmark* b) {
  b->ArgName("with_commits")->Arg(1)->Arg(0)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Argument 0 leaves the commits (and the checkpoints they start) untimed.
void commit_timed_or_not(benchmark::State& state, PageWalStore& store) {
  if (state.range(0) == 0) state.PauseTiming();
  must(store.commit().has_value(), "commit");
  if (state.range(0) == 0) state.ResumeTiming();
}

void BM_BulkLoadSorted(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    auto store = open_store(dir.path() / "db", SyncMode::Normal);
    state.ResumeTiming();
    for (uint64_t from = 0; from < kEntries; from += kPerTransaction) {
      KeyRange source(from, from + kPerTransaction);
      auto tree_id = static_cast<uint16_t>(10 + from / kPerTransaction);
      auto built = BulkLoader::build(*store, tree_id, source, {dir.path(), "spill"});
      must(built && built->records == kPerTransaction, "bulk load");
      commit_timed_or_not(state, *store);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_BulkLoadSorted)->Apply(load_arguments);

void BM_InsertSorted(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    auto store = open_store(dir.path() / "db", SyncMode::Normal);
    state.ResumeTiming();
    auto created = dravino::kernel::BTree::create(store->pool(), 10);
    must(created.has_value(), "create");
    uint32_t root = created->root();
    for (uint64_t from = 0; from < kEntries; from += kPerTransaction) {
      must(store->maybe_checkpoint().has_value(), "checkpoint");
      store->mark_dirty();
      auto tree = store->tree(10, root);
      for (uint64_t i = from; i < from + kPerTransaction; ++i) {
        must(tree.insert(key16(i), value100()).has_value(), "insert");
      }
      root = tree.root();
      commit_timed_or_not(state, *store);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_InsertSorted)->Apply(load_arguments);

// Logs of a given size: transactions of one 3,000-byte value per leaf.

void write_pages(PageWalStore& store, uint64_t first, uint64_t count) {
  std::vector<uint8_t> big(3000, 0x5A);
  for (uint64_t i = first; i < first + count; ++i) must(store.put(key16(i), big).has_value(), "put");
  must(store.commit().has_value(), "commit");
}

void BM_Checkpoint4MiB(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    auto store = open_store(dir.path(), static_cast<SyncMode>(state.range(0)));
    write_pages(*store, 0, 960);
    uint64_t log = store->shared()->lock()->append_position;
    must(log > 3'900'000 && log < 4'194'304, "a log just under 4 MiB");
    state.ResumeTiming();
    auto done = store->checkpoint();
    must(done && *done, "checkpoint");
  }
}
BENCHMARK(BM_Checkpoint4MiB)->ArgName("sync")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A directory whose log holds about 16 MiB of committed transactions: a
// reader slot held meanwhile keeps every checkpoint from running.
const fs::path& sixteen_mib_log() {
  static TempDir dir;
  static bool built = [] {
    auto store = open_store(dir.path(), SyncMode::Off);
    auto slot = dravino::kernel::open_existing_read_only(dir.path() / "reader-0.lock");
    must(slot && ::flock(slot->fd(), LOCK_EX) == 0, "hold a reader slot");
    uint64_t next = 0;
    while (true) {
      uint64_t room = (WAL_CAP - store->shared()->lock()->append_position) / FRAME_SIZE;
      if (room < 60) break;
      uint64_t count = std::min<uint64_t>(900, room - 40);
      write_pages(*store, next, count);
      next += count;
    }
    uint64_t log = store->shared()->lock()->append_position;
    must(log > 16'000'000, "a log of 16 MiB");
    return true;
  }();
  (void)built;
  return dir.path();
}

void BM_Replay16MiB(benchmark::State& state) {
  const fs::path& dir = sixteen_mib_log();
  auto data = dravino::kernel::FilePager::open(dir / "data");
  auto wal = dravino::kernel::FilePager::open(dir / "wal");
  must(data && wal, "open files");
  for (auto _ : state) {
    auto replayed = replay_wal(**data, **wal, std::nullopt);
    must(replayed && replayed->durable_end > 16'000'000, "replay");
    benchmark::DoNotOptimize(replayed->index.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(dir / "wal")));
}
BENCHMARK(BM_Replay16MiB)->Unit(benchmark::kMillisecond);

void BM_OpenWith16MiBLog(benchmark::State& state) {
  const fs::path& dir = sixteen_mib_log();
  for (auto _ : state) {
    auto store = open_store(dir, SyncMode::Normal);
    benchmark::DoNotOptimize(store->root());
  }
}
BENCHMARK(BM_OpenWith16MiBLog)->Unit(benchmark::kMillisecond);

}  // namespace page_wal_bench

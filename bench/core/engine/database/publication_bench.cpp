// Snapshot readers and publication. Opening a published reader over a log of
// 0, 1 and 4 MiB; point reads through the published reader from 1, 4 and 8
// threads while one writer commits one-document transactions as fast as it
// can (each published, the log folded as it fills), beside SQLite 3 in WAL
// mode (one writer connection, one reader connection per thread, automatic
// checkpoints), with the median and 99th-percentile read latencies and the
// writer's commit rate as counters; and the writer alone, with the share of
// a commit that its publication takes. Commits do not sync, so the figures
// compare the engines' work rather than the disk's.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/publication.h"
#include "support/engine_setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace publication_bench {

using namespace dravino::bench;
using dravino::engine::database::Database;
using dravino::engine::database::open_snapshot_reader;
using dravino::engine::database::SnapshotPublication;
using dravino::engine::store::pagewal::StoreConfig;
using dravino::engine::store::pagewal::SyncMode;
using dravino::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int PRELOADED = 10'000;
const StoreConfig READER_CONFIG{8 << 20, dravino::engine::store::pagewal::IoMode::Buffered, SyncMode::Off};

template <class T>
T check(T r, const char* what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().display());
    std::abort();
  }
  return r;
}

struct Served {
  Served() {
    writer = open_unsynced(dir.path());
    c = *check(writer->create_collection("public", "c", {}), "create");
    for (int i = 0; i < PRELOADED; ++i) check(writer->put(c, std::to_string(i), {{"n", i}}), "put");
    check(writer->commit(), "commit");
    check(dravino::engine::store::lift(writer->store().checkpoint()), "checkpoint");
    publication = std::move(
        *check(SnapshotPublication::open(writer->store().shared_state(), dir.path(), READER_CONFIG, 8), "publish"));
  }
  void commit_one(int n) {
    check(writer->put(c, std::to_string(PRELOADED + n), {{"n", n}}), "put");
    check(writer->commit(), "commit");
  }
  TempDir dir;
  std::unique_ptr<Database> writer;
  uint32_t c = 0;
  std::unique_ptr<SnapshotPublication> publication;
};

void OpenPublishedReader(benchmark::State& state) {
  Served s;
  // A reader held meanwhile keeps the log from being folded.
  auto hold = check(open_snapshot_reader(s.dir.path(), READER_CONFIG, 0), "hold");
  const uint64_t wanted = uint64_t(state.range(0)) << 20;
  for (int n = 0; std::filesystem::file_size(s.dir / "wal") < wanted; ++n) s.commit_one(n);
  for (auto _ : state) benchmark::DoNotOptimize(check(open_snapshot_reader(s.dir.path(), READER_CONFIG, 2), "open"));
  state.counters["wal_MiB"] = double(std::filesystem::file_size(s.dir / "wal")) / (1 << 20);
}
BENCHMARK(OpenPublishedReader)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t at = std::min(v.size() - 1, size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(at), v.end());
  return v[at];
}

// Runs `threads` readers calling `read(thread, key)` and a writer calling
// `commit(n)` for `length`; sets the latency and commit-rate counters.
template <class Read, class Commit>
void contend(benchmark::State& state, int threads, Read read, Commit commit) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; ++t) {
    readers.emplace_back([&, t] {
      uint64_t x = uint64_t(t) * 7919 + 1;
      while (!stop) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto start = Clock::now();
        read(t, int((x >> 33) % PRELOADED));
        latencies[size_t(t)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  int commits = 0;
  const auto start = Clock::now();
  for (auto _ : state) commit(commits++);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& r : readers) r.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  state.counters["read_p50_us"] = percentile(all, 0.5);
  state.counters["read_p99_us"] = percentile(all, 0.99);
  state.counters["commits_per_s"] = double(commits) / seconds;
}

void ReadsBesideCommits(benchmark::State& state) {
  Served s;
  contend(
      state, int(state.range(0)),
      [&](int, int key) {
        auto reader = check(s.publication->published_reader(), "reader");
        std::lock_guard lock((*reader)->mutex);
        benchmark::DoNotOptimize(check((*reader)->database->entity_by_external_key(s.c, std::to_string(key)), "get"));
      },
      [&](int n) {
        s.commit_one(n);
        check(s.publication->after_commit(*s.writer), "publish");
      });
}
BENCHMARK(ReadsBesideCommits)->Arg(1)->Arg(4)->Arg(8)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void SqliteReadsBesideCommits(benchmark::State& state) {
  SqliteFile file("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; CREATE TABLE c (key TEXT PRIMARY KEY, n INTEGER);");
  exec(file.db(), "BEGIN");
  {
    Statement insert(file.db(), "INSERT INTO c VALUES (?1, ?2)");
    for (int i = 0; i < PRELOADED; ++i) {
      insert.text(1, std::to_string(i));
      sqlite3_bind_int(insert.get(), 2, i);
      sqlite3_step(insert.get());
      sqlite3_reset(insert.get());
    }
  }
  exec(file.db(), "COMMIT");
  const int threads = int(state.range(0));
  const std::string path = sqlite3_db_filename(file.db(), "main");
  std::vector<sqlite3*> connections(static_cast<size_t>(threads));
  std::vector<std::unique_ptr<Statement>> gets;
  for (auto& connection : connections) {
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    gets.push_back(std::make_unique<Statement>(connection, "SELECT n FROM c WHERE key = ?1"));
  }
  Statement put(file.db(), "INSERT INTO c VALUES (?1, ?2)");
  contend(
      state, threads,
      [&](int t, int key) {
        Statement& get = *gets[size_t(t)];
        get.text(1, std::to_string(key));
        benchmark::DoNotOptimize(sqlite3_step(get.get()));
        sqlite3_reset(get.get());
      },
      [&](int n) {
        put.text(1, std::to_string(PRELOADED + n));
        sqlite3_bind_int(put.get(), 2, n);
        sqlite3_step(put.get());
        sqlite3_reset(put.get());
      });
  gets.clear();
  for (auto* connection : connections) sqlite3_close(connection);
}
BENCHMARK(SqliteReadsBesideCommits)->Arg(1)->Arg(4)->Arg(8)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The writer alone: commits without publication, and with it (the reader
// opened per commit, folds included); the difference is the publication's
// cost. The store's own per-commit copy of its log index is part of both.
void CommitsWithPublication(benchmark::State& state) {
  Served s;
  const bool publish = state.range(0) != 0;
  if (!publish) s.publication.reset();
  int n = 0;
  for (auto _ : state) {
    s.commit_one(n++);
    if (publish) check(s.publication->after_commit(*s.writer), "publish");
  }
  state.counters["commits_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(CommitsWithPublication)->Arg(0)->Arg(1)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace publication_bench

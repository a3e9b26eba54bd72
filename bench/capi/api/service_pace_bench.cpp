// Service mode at the pace of SQLite 3 in WAL mode, through the C interface,
// in one run: one writer commits single-row UPDATEs by key while R = 0, 1 or
// 4 threads run point SELECTs by key for a fixed while, on 10,000 rows of
// three columns, each side with prepared statements (ours one per thread,
// SQLite one connection per thread). Each benchmark measures, side by side:
//   - our single mode, the writer alone at the same sync setting;
//   - our service mode, the writer beside R readers;
//   - SQLite WAL at the equivalent setting: our durable commits ("normal",
//     a data sync of the log at every commit) beside synchronous=FULL, our
//     "off" beside synchronous=NORMAL (neither syncs at a commit);
// and reports the writer's commits per second and its ratios to SQLite and
// to our single mode, the readers' lookups per second, and their latency at
// the median and the 99th percentile with its ratio to SQLite's. On a
// shared machine the rates follow the cores the run is given; the processor
// time each commit and each lookup took (their threads' own clocks) shows
// what the work itself costs: the same per lookup at 4 readers as at 1 when
// the readers do not hold each other up.
// BM_ServiceReadersAlone runs 1 and 4 readers with no writer, ours and
// SQLite's, for the cores' own bound on the readers' scaling.
// BM_ServicePublishNothingPending times dravino_publish when every commit
// is already published, after commits that left 0, 1 and 3 MiB of log.
//
// The C interface opens a service only with its default settings; the
// handle for "off" is opened inside and handed to the same calls.
// DRAVINO_SERVICE_PACE_MS sets the while (default 3000 ms). Run pinned, with
// repetitions, for example (one line):
//   taskset -c 0-3 build/release/bench/dravino_bench
//     --benchmark_filter=ServicePace --benchmark_repetitions=3
#include <sqlite3.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "capi/api/db.h"
#include "capi/ffi/frame.h"
#include "dravino.h"
#include "support/capi_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace service_pace_bench {

using namespace dravino::bench;
using dravino::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int64_t kPaceRows = 10'000;
constexpr const char* kPaceSelect = "SELECT n, name FROM t WHERE _key = $1";
constexpr const char* kPaceUpdate = "UPDATE t SET n = $2 WHERE _key = $1";

std::chrono::milliseconds pace_while() {
  const char* ms = std::getenv("DRAVINO_SERVICE_PACE_MS");
  return std::chrono::milliseconds(ms ? std::atoll(ms) : 3000);
}

struct PaceKeys {
  std::vector<std::string> keys, params;
  PaceKeys() {
    for (int64_t i = 0; i < kPaceRows; ++i) {
      keys.push_back(scrambled_key(i));
      params.push_back("[\"" + keys.back() + "\"]");
    }
  }
};

const PaceKeys& pace_keys() {
  static const PaceKeys k;
  return k;
}

std::string pace_name(int64_t i) { return "Customer " + std::to_string(i); }

// What one side did in the while.
struct Pace {
  double commits_per_s = 0;
  double lookups_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  double commit_cpu_us = 0;  // the writer thread's processor time a commit
  double lookup_cpu_us = 0;  // the reading threads' processor time a lookup
};

// The calling thread's processor time so far, in microseconds.
double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double pace_percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(at), v.end());
  return v[at];
}

// Runs `lookup(thread, key index)` on `readers` threads, each timed, and
// `commit(i)` on one when `writing`, for the while.
template <typename Lookup, typename Commit>
Pace run_pace(int readers, Lookup lookup, Commit commit, bool writing = true) {
  std::atomic<bool> stop = false;
  std::vector<std::vector<double>> latencies(static_cast<size_t>(readers));
  std::vector<double> reader_cpu_us(static_cast<size_t>(readers));
  std::vector<std::thread> threads;
  for (int t = 0; t < readers; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(static_cast<uint64_t>(t) + 1);
      auto& mine = latencies[static_cast<size_t>(t)];
      mine.reserve(1 << 20);
      const double cpu_start = thread_cpu_us();
      while (!stop.load(std::memory_order_relaxed)) {
        const auto key = static_cast<int64_t>(random() % kPaceRows);
        const auto start = Clock::now();
        lookup(t, key);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      reader_cpu_us[static_cast<size_t>(t)] = thread_cpu_us() - cpu_start;
    });
  }
  std::atomic<int64_t> commits = 0;
  double writer_cpu_us = 0;
  if (writing) {
    threads.emplace_back([&] {
      const double cpu_start = thread_cpu_us();
      int64_t done = 0;
      while (!stop.load(std::memory_order_relaxed)) commit(done++);
      commits = done;
      writer_cpu_us = thread_cpu_us() - cpu_start;
    });
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(pace_while());
  stop = true;
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  Pace pace;
  pace.commits_per_s = static_cast<double>(commits.load()) / seconds;
  pace.lookups_per_s = static_cast<double>(all.size()) / seconds;
  pace.p50_us = pace_percentile(all, 0.50);
  pace.p99_us = pace_percentile(all, 0.99);
  pace.commit_cpu_us = writer_cpu_us / static_cast<double>(std::max<int64_t>(commits.load(), 1));
  double reading_cpu_us = 0;
  for (double us : reader_cpu_us) reading_cpu_us += us;
  pace.lookup_cpu_us = reading_cpu_us / static_cast<double>(std::max<size_t>(all.size(), 1));
  return pace;
}

// --- Ours, through the C interface.

void load_ours(dravino_db* db) {
  must_call(dravino_execute(db, "CREATE TABLE t (n INT, name TEXT)", nullptr) == 0, "create");
  const auto& k = pace_keys();
  std::string rows = "[";
  for (int64_t i = 0; i < kPaceRows; ++i) {
    if (i > 0) rows += ',';
    rows += R"({"key":")" + k.keys[i] + R"(","doc":{"n":)" + std::to_string(i) + R"(,"name":")" + pace_name(i) +
            "\"}}";
  }
  must_call(dravino_put_many(db, "t", (rows + "]").c_str()) == kPaceRows, "load");
}

std::string update_params(int64_t i) {
  return "[\"" + pace_keys().keys[static_cast<size_t>((i * 7919) % kPaceRows)] + "\"," + std::to_string(i) + "]";
}

// The writer alone (readers 0) or beside readers, or the readers alone when
// not `writing`, on an open, loaded handle.
Pace ours_pace(dravino_db* db, int readers, bool writing = true) {
  std::vector<dravino_stmt*> selects;
  for (int t = 0; t < readers; ++t) {
    selects.push_back(dravino_prepare(db, kPaceSelect));
    must_call(selects.back() != nullptr, "prepare select");
  }
  dravino_stmt* update = dravino_prepare(db, kPaceUpdate);
  must_call(update != nullptr, "prepare update");
  const auto& k = pace_keys();
  const Pace pace = run_pace(
      readers,
      [&](int t, int64_t key) {
        char* rows = dravino_stmt_query(selects[static_cast<size_t>(t)], k.params[static_cast<size_t>(key)].c_str());
        must_call(rows != nullptr && rows[1] == '{', "select");
        dravino_string_free(rows);
      },
      [&](int64_t i) { must_call(dravino_stmt_execute(update, update_params(i).c_str()) == 1, "update"); }, writing);
  for (auto* s : selects) dravino_stmt_free(s);
  dravino_stmt_free(update);
  return pace;
}

Pace ours_single(bool durable) {
  TempDir dir;
  dravino_db* db = dravino_open_with_config((dir / "db").c_str(), durable ? R"({"sync":"normal"})" : R"({"sync":"off"})");
  must_call(db != nullptr, "open");
  load_ours(db);
  const Pace pace = ours_pace(db, 0);
  dravino_close(db);
  return pace;
}

dravino_db* open_ours_service(const std::filesystem::path& path, bool durable) {
  if (durable) return dravino_open_service(path.c_str());
  dravino::engine::store::pagewal::StoreConfig config;
  config.sync = dravino::engine::store::pagewal::SyncMode::Off;
  auto db = must(dravino::capi::api::Db::open_service(path.string(), config), "open service");
  return dravino::capi::ffi::to_handle(db.release());
}

Pace ours_service(bool durable, int readers, bool writing = true) {
  TempDir dir;
  dravino_db* db = open_ours_service(dir / "db", durable);
  must_call(db != nullptr, "open service");
  load_ours(db);
  const Pace pace = ours_pace(db, readers, writing);
  dravino_close(db);
  return pace;
}

// --- SQLite 3 in WAL mode, one connection per thread.

Pace sqlite_pace(bool durable, int readers, bool writing = true) {
  SqliteFile file(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + (durable ? "FULL" : "NORMAL") +
                  "; CREATE TABLE t (key TEXT PRIMARY KEY, n INTEGER, name TEXT)");
  const auto& k = pace_keys();
  {
    Statement insert(file.db(), "INSERT INTO t VALUES (?1, ?2, ?3)");
    exec(file.db(), "BEGIN");
    for (int64_t i = 0; i < kPaceRows; ++i) {
      insert.text(1, k.keys[static_cast<size_t>(i)]);
      sqlite3_bind_int64(insert.get(), 2, i);
      insert.text(3, pace_name(i));
      insert.run();
    }
    exec(file.db(), "COMMIT");
  }
  const std::string path = sqlite3_db_filename(file.db(), "main");
  std::vector<sqlite3*> connections(static_cast<size_t>(readers));
  std::vector<std::unique_ptr<Statement>> selects;
  for (auto& connection : connections) {
    must(sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
         "sqlite open");
    sqlite3_busy_timeout(connection, 10'000);
    selects.push_back(std::make_unique<Statement>(connection, "SELECT n, name FROM t WHERE key = ?1"));
  }
  sqlite3_busy_timeout(file.db(), 10'000);
  Statement update(file.db(), "UPDATE t SET n = ?2 WHERE key = ?1");
  const Pace pace = run_pace(
      readers,
      [&](int t, int64_t key) {
        Statement& select = *selects[static_cast<size_t>(t)];
        select.text(1, k.keys[static_cast<size_t>(key)]);
        must(sqlite3_step(select.get()) == SQLITE_ROW, "sqlite select");
        benchmark::DoNotOptimize(sqlite3_column_int64(select.get(), 0));
        benchmark::DoNotOptimize(sqlite3_column_text(select.get(), 1)[0]);
        sqlite3_reset(select.get());
      },
      [&](int64_t i) {
        update.text(1, k.keys[static_cast<size_t>((i * 7919) % kPaceRows)]);
        sqlite3_bind_int64(update.get(), 2, i);
        update.run();
      },
      writing);
  selects.clear();
  for (auto* connection : connections) sqlite3_close(connection);
  return pace;
}

// Arguments: durable (1: ours "normal" beside FULL, 0: "off" beside NORMAL),
// reading threads.
void BM_ServicePace(benchmark::State& state) {
  const bool durable = state.range(0) != 0;
  const int readers = static_cast<int>(state.range(1));
  Pace single, ours, theirs;
  for (auto _ : state) {
    single = ours_single(durable);
    ours = ours_service(durable, readers);
    theirs = sqlite_pace(durable, readers);
  }
  state.counters["commits_per_s"] = ours.commits_per_s;
  state.counters["single_commits_per_s"] = single.commits_per_s;
  state.counters["sqlite_commits_per_s"] = theirs.commits_per_s;
  state.counters["commits_vs_single"] = ours.commits_per_s / single.commits_per_s;
  state.counters["commits_vs_sqlite"] = ours.commits_per_s / theirs.commits_per_s;
  state.counters["commit_cpu_us"] = ours.commit_cpu_us;
  state.counters["single_commit_cpu_us"] = single.commit_cpu_us;
  state.counters["sqlite_commit_cpu_us"] = theirs.commit_cpu_us;
  if (readers == 0) return;
  state.counters["lookup_cpu_us"] = ours.lookup_cpu_us;
  state.counters["sqlite_lookup_cpu_us"] = theirs.lookup_cpu_us;
  state.counters["lookups_per_s"] = ours.lookups_per_s;
  state.counters["sqlite_lookups_per_s"] = theirs.lookups_per_s;
  state.counters["lookups_vs_sqlite"] = ours.lookups_per_s / theirs.lookups_per_s;
  state.counters["p50_us"] = ours.p50_us;
  state.counters["p99_us"] = ours.p99_us;
  state.counters["sqlite_p50_us"] = theirs.p50_us;
  state.counters["sqlite_p99_us"] = theirs.p99_us;
  state.counters["p99_vs_sqlite"] = ours.p99_us / theirs.p99_us;
}
BENCHMARK(BM_ServicePace)
    ->ArgNames({"durable", "readers"})
    ->ArgsProduct({{1, 0}, {0, 1, 4}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The readers' own scaling, with no writer: 1 and then 4 reading threads on
// our service mode and on SQLite WAL, in one run, so that the ratio of 4 to
// 1 readers of each side shows what the cores given allow (a side whose
// processor time per lookup stays the same at 4 readers as at 1 is held
// back only by the cores).
void BM_ServiceReadersAlone(benchmark::State& state) {
  Pace ours_one, ours_four, theirs_one, theirs_four;
  for (auto _ : state) {
    ours_one = ours_service(true, 1, false);
    ours_four = ours_service(true, 4, false);
    theirs_one = sqlite_pace(true, 1, false);
    theirs_four = sqlite_pace(true, 4, false);
  }
  state.counters["lookups_per_s_1"] = ours_one.lookups_per_s;
  state.counters["lookups_per_s_4"] = ours_four.lookups_per_s;
  state.counters["four_vs_one"] = ours_four.lookups_per_s / ours_one.lookups_per_s;
  state.counters["sqlite_four_vs_one"] = theirs_four.lookups_per_s / theirs_one.lookups_per_s;
  state.counters["lookup_cpu_us_1"] = ours_one.lookup_cpu_us;
  state.counters["lookup_cpu_us_4"] = ours_four.lookup_cpu_us;
  state.counters["sqlite_lookup_cpu_us_1"] = theirs_one.lookup_cpu_us;
  state.counters["sqlite_lookup_cpu_us_4"] = theirs_four.lookup_cpu_us;
  state.counters["p99_us_4"] = ours_four.p99_us;
  state.counters["sqlite_p99_us_4"] = theirs_four.p99_us;
}
BENCHMARK(BM_ServiceReadersAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The bytes of log the service's writer holds.
uint64_t pace_log_bytes(dravino_db* db) {
  auto* service = dravino::capi::ffi::from_handle(db)->service();
  std::lock_guard writing(service->writer_lock);
  return service->writer->store().shared()->lock()->append_position;
}

// Argument: MiB of log the commits since the last checkpoint left.
void BM_ServicePublishNothingPending(benchmark::State& state) {
  TempDir dir;
  dravino_db* db = open_ours_service(dir / "db", false);
  must_call(db != nullptr, "open service");
  load_ours(db);
  {
    auto* service = dravino::capi::ffi::from_handle(db)->service();
    std::lock_guard writing(service->writer_lock);
    must(service->writer->store().checkpoint() == true, "checkpoint");
  }
  dravino_stmt* update = dravino_prepare(db, kPaceUpdate);
  must_call(update != nullptr, "prepare update");
  const auto wanted = static_cast<uint64_t>(state.range(0)) << 20;
  for (int64_t i = 0; pace_log_bytes(db) < wanted; ++i) {
    must_call(dravino_stmt_execute(update, update_params(i).c_str()) == 1, "update");
  }
  dravino_stmt_free(update);
  for (auto _ : state) must_call(dravino_publish(db) == 0, "publish");
  state.counters["wal_MiB"] = static_cast<double>(pace_log_bytes(db)) / (1 << 20);
  dravino_close(db);
}
BENCHMARK(BM_ServicePublishNothingPending)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace service_pace_bench

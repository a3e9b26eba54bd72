// Service mode beside SQLite 3 in WAL mode: reads per second (a get by
// random key) with 1, 4 and 8 reading threads while one writer commits
// one-document puts, and the writer's commit rate with and without those
// readers. Each side holds the same 10,000 documents; SQLite has one writer
// connection and one reader connection per thread, synchronous=FULL (our
// "normal" syncs the log at every commit as its FULL does in WAL mode).
// Each run lasts a fixed wall-clock while; the counters are rates, and
// the ratios are ours over SQLite's.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dravino.h"
#include "support/capi_setup.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace service_mode_bench {

using namespace dravino::bench;
using dravino::testing::TempDir;
using Clock = std::chrono::steady_clock;

// Both sides load the same documents into a fresh temporary directory, then hand a read and a
// write callback to one shared timing loop. That loop starts the threads, sleeps, raises a stop
// flag, joins them and divides the totals by the elapsed time. The callbacks run concurrently, so
// ours share one service handle, while SQLite's pick a connection by thread number. Loading and
// closing stay outside the timed span, and our side finishes before SQLite's begins, so the
// engines do not compete for the machine.
constexpr int64_t kServiceDocuments = 10'000;
constexpr auto kServiceWhile = std::chrono::milliseconds(1500);

std::string service_document(int64_t i) {
  return "{\"n\":" + std::to_string(i) + ",\"name\":\"Customer " + std::to_string(i) +
         "\",\"note\":\"lorem ipsum dolor sit amet consectetur adipiscing elit\"}";
}

struct Rates {
  double reads_per_s = 0;
  double commits_per_s = 0;
};

// Runs `read(thread, key)` on `readers` threads and `write(i)` on one (when
// `writing`) for kServiceWhile.
template <typename Read, typename Write>
Rates run_for_a_while(int readers, bool writing, Read read, Write write) {
  std::atomic<bool> stop = false;
  std::atomic<int64_t> reads = 0, commits = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < readers; ++t) {
    threads.emplace_back([&, t] {
      // Seeding by thread number gives each reader its own key sequence, repeated identically on
      // both sides and in every run.
      std::mt19937_64 random(t + 1);
      int64_t done = 0;
      // Relaxed is enough because the flag publishes no other data; the joins below make the
      // totals visible.
      while (!stop.load(std::memory_order_relaxed)) {
        read(t, scrambled_key(static_cast<int64_t>(random() % kServiceDocuments)));
        ++done;
      }
      // Each thread counts locally and adds once at the end, so readers do not contend for a
      // shared counter inside the loop.
      reads += done;
    });
  }
  if (writing) {
    threads.emplace_back([&] {
      int64_t done = 0;
      while (!stop.load(std::memory_order_relaxed)) write(done++);
      commits += done;
    });
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(kServiceWhile);
  stop = true;
  for (auto& thread : threads) thread.join();
  // The clock is read after the joins, so operations still in flight at the stop count together
  // with the time they took: 3,000 commits over 1.5 s give 2,000 per second.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {reads / seconds, commits / seconds};
}

Rates dravino_side(int readers, bool writing) {
  TempDir dir;
  dravino_db* db = dravino_open_service((dir / "db").c_str());
  must_call(db != nullptr, "dravino_open_service");
  must_call(dravino_create_collection(db, "c", "[]") == 1, "dravino_create_collection");
  std::string rows = "[";
  for (int64_t i = 0; i < kServiceDocuments; ++i) {
    if (i > 0) rows += ',';
    rows += "{\"key\":\"" + scrambled_key(i) + "\",\"doc\":" + service_document(i) + "}";
  }
  must_call(dravino_put_many(db, "c", (rows + "]").c_str()) == kServiceDocuments, "dravino_put_many");
  const Rates rates = run_for_a_while(
      readers, writing,
      [&](int, const std::string& key) {
        // The returned string belongs to the caller and is freed on every read, so its handover is
        // part of the measured cost.
        char* doc = dravino_get(db, "c", key.c_str());
        must_call(doc != nullptr, "dravino_get");
        dravino_string_free(doc);
      },
      [&](int64_t i) {
        // Wrapping keeps the writer on loaded keys: put 12,345 replaces the document of key 2,345.
        // The table stays at 10,000 rows and readers always find their key.
        const std::string key = scrambled_key(i % kServiceDocuments);
        must_call(dravino_put(db, "c", key.c_str(), service_document(i).c_str()) == 0, "dravino_put");
      });
  dravino_close(db);
  return rates;
}

sqlite3* sqlite_connection(const std::string& path) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's per-connection locking, so no two threads may use one connection at the
  // same time.
  must(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                       nullptr) == SQLITE_OK,
       "sqlite3_open_v2");
  // A locked database is retried for up to 10 s instead of failing at once with SQLITE_BUSY, which
  // would fail the checks.
  sqlite3_busy_timeout(db, 10'000);
  must(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK, "pragma");
  return db;
}

sqlite3_stmt* sqlite_prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  must(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK, "sqlite3_prepare_v2");
  return stmt;
}

Rates sqlite_side(int readers, bool writing) {
  TempDir dir;
  const std::string path = (dir / "db.sqlite").string();
  sqlite3* writer = sqlite_connection(path);
  // WAL mode is stored in the database file, so the reader connections opened later use it too.
  must(sqlite3_exec(writer, "PRAGMA journal_mode=WAL; CREATE TABLE c (key TEXT PRIMARY KEY, doc TEXT) WITHOUT ROWID",
                    nullptr, nullptr, nullptr) == SQLITE_OK,
       "schema");
  sqlite3_stmt* put = sqlite_prepare(writer, "INSERT OR REPLACE INTO c (key, doc) VALUES (?1, ?2)");
  auto run_put = [&](const std::string& key, const std::string& doc) {
    // SQLITE_TRANSIENT makes SQLite copy the text, since the bindings outlast the caller's
    // temporary strings.
    sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(put, 2, doc.data(), static_cast<int>(doc.size()), SQLITE_TRANSIENT);
    must(sqlite3_step(put) == SQLITE_DONE, "sqlite put");
    sqlite3_reset(put);
  };
  // One transaction around the load means one commit instead of 10,000 synced ones.
  sqlite3_exec(writer, "BEGIN", nullptr, nullptr, nullptr);
  for (int64_t i = 0; i < kServiceDocuments; ++i) run_put(scrambled_key(i), service_document(i));
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  std::vector<sqlite3*> connections;
  std::vector<sqlite3_stmt*> gets;
  for (int t = 0; t < readers; ++t) {
    connections.push_back(sqlite_connection(path));
    gets.push_back(sqlite_prepare(connections.back(), "SELECT doc FROM c WHERE key = ?1"));
  }
  const Rates rates = run_for_a_while(
      readers, writing,
      [&](int t, const std::string& key) {
        // Reader t alone uses statement t, and the vector no longer changes once the threads
        // start, so no lock is needed.
        sqlite3_stmt* get = gets[t];
        sqlite3_bind_text(get, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        must(sqlite3_step(get) == SQLITE_ROW, "sqlite get");
        benchmark::DoNotOptimize(sqlite3_column_text(get, 0));
        // Stepping stopped at the row, so the reset is what ends the read transaction; without it
        // the next bind would be refused and the old snapshot kept.
        sqlite3_reset(get);
      },
      [&](int64_t i) { run_put(scrambled_key(i % kServiceDocuments), service_document(i)); });
  // Statements go before their connections, because sqlite3_close refuses to close one that still
  // has unfinalized statements.
  for (auto* get : gets) sqlite3_finalize(get);
  for (auto* connection : connections) sqlite3_close(connection);
  sqlite3_finalize(put);
  sqlite3_close(writer);
  return rates;
}

// Argument: reading threads (0: the writer alone).
void BM_ServiceReadsBesideAWriter(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  Rates ours, theirs;
  for (auto _ : state) {
    ours = dravino_side(readers, true);
    theirs = sqlite_side(readers, true);
  }
  state.counters["reads_per_s"] = ours.reads_per_s;
  state.counters["commits_per_s"] = ours.commits_per_s;
  state.counters["sqlite_reads_per_s"] = theirs.reads_per_s;
  state.counters["sqlite_commits_per_s"] = theirs.commits_per_s;
  // Without readers both read rates are 0, and the ratio would be 0/0.
  if (readers > 0) state.counters["reads_ratio"] = ours.reads_per_s / theirs.reads_per_s;
  state.counters["commits_ratio"] = ours.commits_per_s / theirs.commits_per_s;
}
// One iteration suffices, as each run already lasts a fixed time and reports its results through
// the counters.
BENCHMARK(BM_ServiceReadsBesideAWriter)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace service_mode_bench

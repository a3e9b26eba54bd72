// The statement calls and the scan cursor of the C interface beside SQLite
// 3, on the same 100,000 rows of four columns: point lookups by key through
// dravino_query (the same text each time, so a cached plan re-bound) and
// through a prepared dravino_stmt_query, against a prepared SQLite SELECT by
// primary key; a full scan cursor in batches of 256, and a SELECT of the
// whole table answered at once by dravino_query (every row held against
// the statement's bounds, then rendered), against a SQLite table scan
// stepped row by row, each column read. Lookups count as operations per
// second, scans as rows per second. Both sides load once
// with durability off; the reads do not depend on it.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dravino.h"
#include "support/capi_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace statement_calls_bench {

using namespace dravino::bench;
using dravino::testing::TempDir;

constexpr int64_t kRows = 100'000;
// Must divide kRows: the loader fills whole batches without checking for the end of the corpus.
// With 1,500, the batch starting at 99,000 would index keys up to 100,499, past the last one.
constexpr int64_t kLoadBatch = 1'000;
constexpr const char* kLookup = "SELECT n, name, email FROM t WHERE _key = $1";

// params[i] is the JSON array that binds $1 to keys[i]. Both lists are built ahead, so the timed
// loops only index them. The key is pasted in without escaping, so it must hold no quote or
// backslash.
struct Corpus {
  std::vector<std::string> keys, params;
  Corpus() {
    for (int64_t i = 0; i < kRows; ++i) {
      keys.push_back(scrambled_key(i));
      params.push_back("[\"" + keys.back() + "\"]");
    }
  }
};

// Built on the first call and kept until exit. The benchmarks call it before their loops, so
// building it is never timed.
const Corpus& corpus() {
  static const Corpus c;
  return c;
}

// Both loaders take their text from these two, which keeps the rows alike. The Dravino loader
// pastes the results raw into JSON, so they must need no escaping.
std::string name_of(int64_t i) { return "Customer " + std::to_string(i); }
std::string email_of(int64_t i) { return "customer" + std::to_string(i) + "@example.com"; }

// --- Dravino through its C interface, loaded once for the program.

struct Dravino {
  // Members are destroyed after the destructor body, so the database is closed before its
  // directory goes.
  TempDir dir;
  dravino_db* db;
  Dravino() {
    db = dravino_open_with_config((dir.path() / "db").c_str(), R"({"sync":"off"})");
    must_call(db != nullptr, "open");
    must_call(dravino_execute(db, "CREATE TABLE t (n INT, name TEXT, email TEXT, score REAL)", nullptr) == 0,
              "create");
    const auto& c = corpus();
    for (int64_t first = 0; first < kRows; first += kLoadBatch) {
      std::string rows = "[";
      for (int64_t i = first; i < first + kLoadBatch; ++i) {
        if (i > first) rows += ',';
        // The score is written as text: row 1,234 gets 234 followed by ".25", the same 234.25 that
        // the SQLite loader computes as a double.
        rows += R"({"key":")" + c.keys[i] + R"(","doc":{"n":)" + std::to_string(i) + R"(,"name":")" + name_of(i) +
                R"(","email":")" + email_of(i) + R"(","score":)" + std::to_string(i % 1000) + ".25}}";
      }
      // The call returns the number of rows stored, so a batch stored only in part stops the run
      // here.
      must_call(dravino_put_many(db, "t", (rows + "]").c_str()) == kLoadBatch, "load");
    }
  }
  ~Dravino() { dravino_close(db); }
};

Dravino& loaded_dravino() {
  static Dravino d;
  return d;
}

void BM_StmtCallsDravinoQueryByKey(benchmark::State& state) {
  const auto& c = corpus();
  dravino_db* db = loaded_dravino().db;
  // The three lookup benchmarks seed alike and draw once per iteration, so they ask for the same
  // keys in the same order.
  std::mt19937_64 random(7);
  for (auto _ : state) {
    char* rows = dravino_query(db, kLookup, c.params[random() % kRows].c_str());
    // '{' in second place means that the array opens with a row; a lookup that found nothing fails
    // here instead of counting as a fast one.
    must_call(rows != nullptr && rows[1] == '{', "query");
    dravino_string_free(rows);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StmtCallsDravinoPreparedByKey(benchmark::State& state) {
  const auto& c = corpus();
  // Prepared outside the loop, so the timing covers only binding, running and rendering.
  dravino_stmt* stmt = dravino_prepare(loaded_dravino().db, kLookup);
  must_call(stmt != nullptr, "prepare");
  std::mt19937_64 random(7);
  for (auto _ : state) {
    char* rows = dravino_stmt_query(stmt, c.params[random() % kRows].c_str());
    must_call(rows != nullptr && rows[1] == '{', "stmt_query");
    dravino_string_free(rows);
  }
  dravino_stmt_free(stmt);
  state.SetItemsProcessed(state.iterations());
}

void BM_StmtCallsDravinoScanCursor(benchmark::State& state) {
  dravino_db* db = loaded_dravino().db;
  for (auto _ : state) {
    dravino_cursor* scan = dravino_scan_open(db, "t", 256);
    must_call(scan != nullptr, "scan_open");
    int64_t batches = 0;
    // Each batch is freed before the next is fetched, so the benchmark holds one at a time.
    for (char* batch; (batch = dravino_scan_next(scan)) != nullptr; ++batches) dravino_string_free(batch);
    // A null batch may mean the end or a failure, so the error code is read before another call is
    // made. The count rounds up: 390 batches of 256 cover 99,840 rows and a 391st carries the last
    // 160.
    must_call(dravino_last_error_code() == DRAVINO_OK && batches == (kRows + 255) / 256, "scan_next");
    dravino_scan_close(scan);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_StmtCallsDravinoQueryWholeTable(benchmark::State& state) {
  dravino_db* db = loaded_dravino().db;
  for (auto _ : state) {
    char* rows = dravino_query(db, "SELECT _key, n, name, email, score FROM t", nullptr);
    // This shows only that a first row came back; the number of rows is not checked.
    must_call(rows != nullptr && rows[1] == '{', "query");
    dravino_string_free(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// --- SQLite, loaded once for the program.

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; "
                  "CREATE TABLE t (key TEXT PRIMARY KEY, n INTEGER, name TEXT, email TEXT, score REAL)"};
  Sqlite() {
    const auto& c = corpus();
    Statement insert(file.db(), "INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    // One transaction around the whole load; otherwise SQLite would commit after every insert.
    exec(file.db(), "BEGIN");
    for (int64_t i = 0; i < kRows; ++i) {
      insert.text(1, c.keys[i]);
      sqlite3_bind_int64(insert.get(), 2, i);
      insert.text(3, name_of(i));
      insert.text(4, email_of(i));
      sqlite3_bind_double(insert.get(), 5, static_cast<double>(i % 1000) + 0.25);
      insert.run();
    }
    exec(file.db(), "COMMIT");
  }
};

Sqlite& loaded_sqlite() {
  static Sqlite s;
  return s;
}

void BM_StmtCallsSqlitePreparedByKey(benchmark::State& state) {
  const auto& c = corpus();
  Statement select(loaded_sqlite().file.db(), "SELECT n, name, email FROM t WHERE key = ?");
  std::mt19937_64 random(7);
  for (auto _ : state) {
    const std::string& key = c.keys[random() % kRows];
    // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds because the corpus
    // outlives the statement.
    sqlite3_bind_text(select.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(select.get()) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_int64(select.get(), 0));
    benchmark::DoNotOptimize(sqlite3_column_text(select.get(), 1)[0]);
    benchmark::DoNotOptimize(sqlite3_column_text(select.get(), 2)[0]);
    // Needed before the next bind: SQLite refuses to bind on a statement still standing on a row,
    // and the following step would then find no second row and abort.
    sqlite3_reset(select.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StmtCallsSqliteFullScan(benchmark::State& state) {
  Statement scan(loaded_sqlite().file.db(), "SELECT key, n, name, email, score FROM t");
  for (auto _ : state) {
    int64_t rows = 0;
    while (sqlite3_step(scan.get()) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(scan.get(), 0)[0]);
      benchmark::DoNotOptimize(sqlite3_column_int64(scan.get(), 1));
      benchmark::DoNotOptimize(sqlite3_column_text(scan.get(), 2)[0]);
      benchmark::DoNotOptimize(sqlite3_column_text(scan.get(), 3)[0]);
      benchmark::DoNotOptimize(sqlite3_column_double(scan.get(), 4));
      ++rows;
    }
    // The loop ends on an error just as on the last row, so the count tells a full scan from a
    // broken one.
    if (rows != kRows) std::abort();
    sqlite3_reset(scan.get());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The fixed iteration count gives each side the same 100,000 draws; keys can repeat, so not every
// row need be visited.
void lookups(benchmark::internal::Benchmark* b) {
  b->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Iterations(kRows);
}
// No iteration count is set, so the library chooses one and may call a benchmark several times to
// find it; the tables loaded once serve all those calls.
void scans(benchmark::internal::Benchmark* b) {
  b->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StmtCallsDravinoQueryByKey)->Apply(lookups);
BENCHMARK(BM_StmtCallsDravinoPreparedByKey)->Apply(lookups);
BENCHMARK(BM_StmtCallsSqlitePreparedByKey)->Apply(lookups);
BENCHMARK(BM_StmtCallsDravinoScanCursor)->Apply(scans);
BENCHMARK(BM_StmtCallsDravinoQueryWholeTable)->Apply(scans);
BENCHMARK(BM_StmtCallsSqliteFullScan)->Apply(scans);

}  // namespace statement_calls_bench

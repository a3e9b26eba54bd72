// The memory of a query cursor beside SQLite's page cache, on the table of
// sql_road_bench (key TEXT, a INT indexed, b DOUBLE PRECISION, g INT, s
// TEXT): the heap a cursor over every row holds once it is open, per row,
// against the page cache per row that SQLite (64 MiB cache) holds after a
// full scan of the same rows; and the peak heap of a full read of
// 1,000,000 rows through a cursor, against the bytes of the pages it hands
// out, which a cursor holding its rows rendered would hold at once. Heap
// bytes are those of operator new (the host's pages are malloc'd by the
// interface and freed by the host as it reads); SQLite's are its own
// status counters.
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "dravino.h"
#include "support/capi_setup.h"
#include "support/heap_peak.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace cursor_memory_bench {

using namespace dravino::bench;
using dravino::testing::TempDir;

constexpr int64_t kRows = 100'000;
constexpr int64_t kManyRows = 1'000'000;
constexpr int64_t kBatch = 1'000;
constexpr const char* kEveryRow = "SELECT _key, a, b, g, s FROM t";

// Row i's columns but the key, as sql_road_bench writes them.
nlohmann::json row_of(int64_t i) {
  return {{"key", scrambled_key(i)},
          {"a", (i * 7919) % kRows},
          {"b", static_cast<double>(i % 4000) * 0.25},
          {"g", i % 100},
          {"s", "row " + std::to_string(i) + " of the road"}};
}

struct Ours {
  TempDir dir;
  dravino_db* db = dravino_open_with_config((dir.path() / "db").c_str(), R"({"sync":"off"})");
  explicit Ours(int64_t rows) {
    must_call(db != nullptr, "open");
    must_call(dravino_execute(db, "CREATE TABLE t (key TEXT, a INT, b DOUBLE PRECISION, g INT, s TEXT) "
                                  "WITH (index: [a])",
                              nullptr) == 0,
              "create");
    for (int64_t at = 0; at < rows; at += kBatch) {
      nlohmann::json batch = nlohmann::json::array();
      for (int64_t i = at; i < at + kBatch; ++i) batch.push_back({{"key", scrambled_key(i)}, {"doc", row_of(i)}});
      must_call(dravino_put_many(db, "t", batch.dump().c_str()) == kBatch, "load");
    }
  }
  ~Ours() { dravino_close(db); }
};

// What one full read through a cursor held and handed out.
struct CursorRead {
  uint64_t held = 0;      // heap bytes the open left held
  uint64_t peak = 0;      // the most heap bytes held from the open to the end, above the start
  uint64_t rendered = 0;  // the bytes of the pages handed out
};

CursorRead read_through_cursor(dravino_db* db) {
  CursorRead read;
  const uint64_t start = reset_heap_peak();
  dravino_cursor* cursor = dravino_query_open(db, kEveryRow, nullptr, 0);
  must_call(cursor != nullptr, "query_open");
  read.held = heap_live_bytes() - start;
  for (char* page; (page = dravino_query_next(cursor)) != nullptr;) {
    read.rendered += std::string_view(page).size();
    dravino_string_free(page);
  }
  must_call(dravino_last_error_code() == DRAVINO_OK, "query_next");
  dravino_query_close(cursor);
  read.peak = heap_peak_bytes() - start;
  return read;
}

// The page cache SQLite holds after a full scan of the same rows.
uint64_t sqlite_cache_bytes() {
  SqliteFile file("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536; "
                  "CREATE TABLE t (key TEXT PRIMARY KEY, a INTEGER, b REAL, g INTEGER, s TEXT); "
                  "CREATE INDEX t_a ON t (a)");
  {
    Statement insert(file.db(), "INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    exec(file.db(), "BEGIN");
    for (int64_t i = 0; i < kRows; ++i) {
      const nlohmann::json r = row_of(i);
      insert.text(1, r["key"].get<std::string>());
      sqlite3_bind_int64(insert.get(), 2, r["a"].get<int64_t>());
      sqlite3_bind_double(insert.get(), 3, r["b"].get<double>());
      sqlite3_bind_int64(insert.get(), 4, r["g"].get<int64_t>());
      insert.text(5, r["s"].get<std::string>());
      insert.run();
    }
    exec(file.db(), "COMMIT");
  }
  // A fresh connection's cache holds what the scan reads and nothing more.
  sqlite3* db = nullptr;
  must(sqlite3_open(sqlite3_db_filename(file.db(), "main"), &db) == SQLITE_OK, "sqlite open");
  exec(db, "PRAGMA cache_size=-65536");
  {
    Statement scan(db, "SELECT key, a, b, g, s FROM t");
    int64_t rows = 0;
    while (sqlite3_step(scan.get()) == SQLITE_ROW) ++rows;
    must(rows == kRows, "sqlite scan");
  }
  int used = 0, highwater = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
  sqlite3_close(db);
  return static_cast<uint64_t>(used);
}

void BM_SqlRoadCursorHeldRows(benchmark::State& state) {
  Ours ours(kRows);
  CursorRead read;
  for (auto _ : state) read = read_through_cursor(ours.db);
  const double sqlite_per_row = static_cast<double>(sqlite_cache_bytes()) / kRows;
  const double held_per_row = static_cast<double>(read.held) / kRows;
  state.counters["held_per_row"] = held_per_row;
  state.counters["peak_per_row"] = static_cast<double>(read.peak) / kRows;
  state.counters["sqlite_cache_per_row"] = sqlite_per_row;
  state.counters["held_per_sqlite_cache"] = held_per_row / sqlite_per_row;
}

void BM_SqlRoadCursorMillionRows(benchmark::State& state) {
  Ours ours(kManyRows);
  CursorRead read;
  for (auto _ : state) read = read_through_cursor(ours.db);
  state.counters["peak_bytes"] = static_cast<double>(read.peak);
  state.counters["rendered_bytes"] = static_cast<double>(read.rendered);
  state.counters["peak_per_rendered"] = static_cast<double>(read.peak) / static_cast<double>(read.rendered);
}

BENCHMARK(BM_SqlRoadCursorHeldRows)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SqlRoadCursorMillionRows)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace cursor_memory_bench

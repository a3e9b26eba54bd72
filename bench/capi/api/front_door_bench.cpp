// A point SELECT by a $1 key over 100,000 rows through the handle's front
// door (query_sql: plan cache, re-bind, run, rows), in three roads: a cache
// hit re-bound in place; a hit that compiles again from the kept parsed
// statement because now() in the text blocks a re-bind in place; and a text
// of 8,193 bytes, one past what the cache keeps, parsed and compiled at
// every run. Beside them SQLite 3 (WAL, the same index) re-binding one
// prepared statement, and preparing the statement at every run. The ratios
// that matter are each road's time over the SQLite road it mirrors: cached
// over re-bound, uncached over prepared each time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capi/api/db.h"
#include "capi/api/documents.h"
#include "capi/api/statements.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace front_door_bench {

using namespace dravino;
using capi::api::Db;
using lang::value::ParamValue;

constexpr int64_t kFrontDoorRows = 100'000;
constexpr int64_t kFrontDoorBatch = 10'000;
constexpr int64_t kFrontDoorStride = 7919;  // visits every key, out of order
constexpr size_t kUncachedTextBytes = 8193;

constexpr const char* kPointText = "SELECT _key, t FROM rows WHERE n = $1";
constexpr const char* kClockText = "SELECT _key, t, now() FROM rows WHERE n = $1";

// The point SELECT padded with a trailing comment to one byte past the
// longest text the plan cache keeps.
std::string uncached_point_text() {
  std::string text = std::string(kPointText) + " /* ";
  text.append(kUncachedTextBytes - text.size() - 3, 'x');
  text += " */";
  return text;
}

struct FrontDoorTable {
  testing::TempDir dir;
  std::unique_ptr<Db> db;

  FrontDoorTable() {
    engine::store::pagewal::StoreConfig config;
    config.sync = engine::store::pagewal::SyncMode::Off;
    db = bench::must(Db::open((dir / "db").string(), config), "open");
    bench::must(capi::api::execute_sql(*db, "CREATE TABLE rows (n INT, t TEXT) WITH (index: [n])", {}), "create");
    for (int64_t from = 0; from < kFrontDoorRows; from += kFrontDoorBatch) {
      std::vector<capi::api::PutRow> batch;
      for (int64_t i = from; i < from + kFrontDoorBatch; ++i) {
        JsonValue doc = JsonValue::object();
        doc["n"] = i;
        doc["t"] = fmt::format("row {}", i);
        batch.push_back({bench::scrambled_key(i), std::move(doc)});
      }
      bench::must(capi::api::put_documents(*db, "rows", std::move(batch)), "put");
    }
  }
};

FrontDoorTable& front_door_table() {
  static FrontDoorTable table;
  return table;
}

void BM_FrontDoorPointSelect(benchmark::State& state, std::string text) {
  Db& db = *front_door_table().db;
  int64_t n = 0;
  for (auto _ : state) {
    const ParamValue params[] = {ParamValue(n)};
    auto rows = bench::must(capi::api::query_sql(db, text, params), "query");
    if (rows.rows.size() != 1) state.SkipWithError("the point select missed its row");
    n = (n + kFrontDoorStride) % kFrontDoorRows;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_FrontDoorPointSelect, cached_rebound_in_place, std::string(kPointText));
BENCHMARK_CAPTURE(BM_FrontDoorPointSelect, cached_recompiled_now, std::string(kClockText));
BENCHMARK_CAPTURE(BM_FrontDoorPointSelect, uncached_8193_bytes, uncached_point_text());

sqlite3* sqlite_front_door_rows() {
  static bench::SqliteFile peer(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;"
      "CREATE TABLE rows (_key TEXT PRIMARY KEY, n INTEGER, t TEXT); CREATE INDEX by_n ON rows (n);");
  static bool loaded = [] {
    bench::Statement insert(peer.db(), "INSERT INTO rows VALUES (?1, ?2, ?3)");
    bench::exec(peer.db(), "BEGIN");
    for (int64_t i = 0; i < kFrontDoorRows; ++i) {
      insert.text(1, bench::scrambled_key(i));
      sqlite3_bind_int64(insert.get(), 2, i);
      insert.text(3, fmt::format("row {}", i));
      insert.run();
    }
    bench::exec(peer.db(), "COMMIT");
    return true;
  }();
  (void)loaded;
  return peer.db();
}

constexpr const char* kSqlitePointText = "SELECT _key, t FROM rows WHERE n = ?1";

// Binds `n`, steps to the end, resets; how many rows.
size_t sqlite_front_door_step(sqlite3_stmt* statement, int64_t n) {
  sqlite3_bind_int64(statement, 1, n);
  size_t count = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
    ++count;
  }
  sqlite3_reset(statement);
  return count;
}

void BM_SqliteFrontDoorPointRebound(benchmark::State& state) {
  bench::Statement statement(sqlite_front_door_rows(), kSqlitePointText);
  int64_t n = 0;
  for (auto _ : state) {
    if (sqlite_front_door_step(statement.get(), n) != 1) state.SkipWithError("the point select missed its row");
    n = (n + kFrontDoorStride) % kFrontDoorRows;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteFrontDoorPointRebound);

void BM_SqliteFrontDoorPointPreparedEachRun(benchmark::State& state) {
  sqlite3* db = sqlite_front_door_rows();
  int64_t n = 0;
  for (auto _ : state) {
    bench::Statement statement(db, kSqlitePointText);
    if (sqlite_front_door_step(statement.get(), n) != 1) state.SkipWithError("the point select missed its row");
    n = (n + kFrontDoorStride) % kFrontDoorRows;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteFrontDoorPointPreparedEachRun);

}  // namespace front_door_bench

// Parsing a 1,000-row and a 100,000-row INSERT with parse_one, beside
// SQLite's sqlite3_prepare_v2 of the same text (a black-box reference that
// also compiles the statement into its bytecode). Each reports the time of
// one statement and the peak bytes allocated while it is read: ours through
// this binary's operator new, SQLite's through its own memory high-water mark.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include <fmt/format.h>

#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"
#include "support/heap_peak.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"

namespace insert_parse_bench {

using namespace dravino::bench;

std::string insert_text(int rows) {
  std::string s = "INSERT INTO readings (id, station, taken_at, value, note) VALUES\n";
  for (int i = 0; i < rows; ++i) {
    s += fmt::format("{}('r{}', 'station-{}', {}, {}.{:03}, 'reading number {} -- it''s fine')", i ? ",\n" : "", i,
                     i % 977, 1700000000000000LL + i * 1000003LL, i % 1000, i % 997, i);
  }
  s += ";";
  return s;
}

void BM_ParseOneInsert(benchmark::State& state) {
  const std::string text = insert_text(static_cast<int>(state.range(0)));
  size_t peak = 0;
  for (auto _ : state) {
    const size_t base = dravino::bench::reset_heap_peak();
    auto statement = dravino::lang::parse::parse_one(text);
    if (!statement) state.SkipWithError(statement.error().display().c_str());
    benchmark::DoNotOptimize(statement);
    peak = dravino::bench::heap_peak_bytes() - base;
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["rows"] = static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOneInsert)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SqlitePrepareInsert(benchmark::State& state) {
  const std::string text = insert_text(static_cast<int>(state.range(0)));
  sqlite3* db = dravino::bench::open_in_memory(
      "CREATE TABLE readings (id TEXT PRIMARY KEY, station TEXT, taken_at INTEGER, value REAL, note TEXT)");
  sqlite3_int64 peak = 0;
  for (auto _ : state) {
    const sqlite3_int64 base = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
    }
    peak = sqlite3_memory_highwater(0) - base;
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["rows"] = static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SqlitePrepareInsert)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same two with the allocator keeping freed memory: the cost of the
// reading itself. On a machine where a page fault is slow the cold runs
// above are dominated by first touches of the token list and the tree.
void BM_ParseOneInsertWarmMemory(benchmark::State& state) {
  keep_freed_memory();
  BM_ParseOneInsert(state);
}
BENCHMARK(BM_ParseOneInsertWarmMemory)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SqlitePrepareInsertWarmMemory(benchmark::State& state) {
  keep_freed_memory();
  BM_SqlitePrepareInsert(state);
}
BENCHMARK(BM_SqlitePrepareInsertWarmMemory)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace insert_parse_bench

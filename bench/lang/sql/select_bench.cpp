// parse_one of three SELECT shapes (a point read, a five-conjunct WHERE, a
// ranking ORDER BY) beside SQLite's sqlite3_prepare_v2 of the closest
// statement over a matching table (SQLite also resolves names and plans, so
// the ratio is an upper bound on our share), and parse time per byte of
// select lists from 10 to 100,000 items, which stays flat when the select
// list grammar is linear.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include <fmt/format.h>

#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"

namespace select_bench {

struct Shape {
  const char* ours;
  const char* sqlite;
};

const Shape kPoint = {
    "SELECT name, price FROM items WHERE _key = 'k42'",
    "SELECT name, price FROM items WHERE _key = 'k42'",
};
const Shape kFiveConjuncts = {
    "SELECT * FROM items WHERE price >= 10 AND price < 100 AND name LIKE 'ab%' AND qty IN (1, 2, 3) AND ts >= "
    "CURRENT_DATE - INTERVAL '7 days'",
    "SELECT * FROM items WHERE price >= 10 AND price < 100 AND name LIKE 'ab%' AND qty IN (1, 2, 3) AND ts >= "
    "julianday('now') - 7",
};
const Shape kRanking = {
    "SELECT _key, name FROM items WHERE qty > 0 ORDER BY price * 2 + bm25(body, 'cat') DESC LIMIT 10",
    "SELECT _key, name FROM items WHERE qty > 0 ORDER BY price * 2 + length(body) DESC LIMIT 10",
};

void BM_SelectParse(benchmark::State& state, const Shape& shape) {
  for (auto _ : state) {
    auto statement = dravino::lang::parse::parse_one(shape.ours);
    if (!statement) state.SkipWithError(statement.error().display().c_str());
    benchmark::DoNotOptimize(statement);
  }
}

sqlite3* items_database() {
  static sqlite3* db = dravino::bench::open_in_memory(
      "CREATE TABLE items (_key TEXT PRIMARY KEY, name TEXT, price REAL, qty INTEGER, ts REAL, body TEXT);"
      "CREATE INDEX items_price ON items (price);");
  return db;
}

void BM_SqliteSelectPrepare(benchmark::State& state, const Shape& shape) {
  sqlite3* db = items_database();
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, shape.sqlite, -1, &statement, nullptr) != 0) state.SkipWithError("prepare failed");
    sqlite3_finalize(statement);
  }
}

BENCHMARK_CAPTURE(BM_SelectParse, point, kPoint);
BENCHMARK_CAPTURE(BM_SqliteSelectPrepare, point, kPoint);
BENCHMARK_CAPTURE(BM_SelectParse, five_conjuncts, kFiveConjuncts);
BENCHMARK_CAPTURE(BM_SqliteSelectPrepare, five_conjuncts, kFiveConjuncts);
BENCHMARK_CAPTURE(BM_SelectParse, ranking, kRanking);
BENCHMARK_CAPTURE(BM_SqliteSelectPrepare, ranking, kRanking);

// Columns, aliased row functions, concatenations and ranking values in turn.
std::string select_list(int items) {
  std::string s = "SELECT ";
  for (int i = 0; i < items; ++i) {
    if (i > 0) s += ", ";
    switch (i % 4) {
      case 0: s += fmt::format("c{}", i); break;
      case 1: s += fmt::format("lower(c{0}) AS l{0}", i); break;
      case 2: s += fmt::format("c{} || 'x'", i); break;
      case 3: s += fmt::format("bm25(c{}, 'q')", i); break;
    }
  }
  return s + " FROM t";
}

void BM_SelectList(benchmark::State& state) {
  const std::string text = select_list(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto statement = dravino::lang::parse::parse_one(text);
    if (!statement) state.SkipWithError(statement.error().display().c_str());
    benchmark::DoNotOptimize(statement);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SelectList)->RangeMultiplier(10)->Range(10, 100'000);

// The same with the allocator keeping freed memory: at 100,000 items the
// token list alone is tens of megabytes, and the cold run above pays for
// faulting its pages in on every iteration.
void BM_SelectListWarmMemory(benchmark::State& state) {
  dravino::bench::keep_freed_memory();
  BM_SelectList(state);
}
BENCHMARK(BM_SelectListWarmMemory)->RangeMultiplier(10)->Range(10, 100'000);

}  // namespace select_bench

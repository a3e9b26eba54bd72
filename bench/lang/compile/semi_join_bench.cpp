// A semi-join `_key IN (SELECT owner FROM orders)` built into its set of
// 10^4, 10^5 and 10^6 outer ids while the statement compiles (the inner
// table paged through the planner, each owner looked up by key), with the
// heap bytes the build peaks at; beside SQLite 3 answering the same SELECT
// over the same rows in a file of its own. Every order names a distinct
// person, so both sides find every person.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "lang/compile/compile_ctx.h"
#include "lang/compile/semi_join.h"
#include "support/engine_setup.h"
#include "support/heap_peak.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace semi_join_bench {

using namespace dravino;
using engine::store::Kind;

std::string person_key(int64_t i) { return fmt::format("person-{:07}", i); }
// The people in another order than the orders name them.
int64_t named_person(int64_t i, int64_t n) { return (i * 7919) % n; }

struct SemiJoinRows {
  testing::TempDir dir;
  std::unique_ptr<engine::database::Database> db = bench::open_unsynced(dir.path());
  uint32_t people = 0;

  explicit SemiJoinRows(int64_t n) {
    people = bench::must(db->create_collection("public", "people", {{{"name", Kind::Text}}}), "create people");
    const uint32_t orders =
        bench::must(db->create_collection("public", "orders", {{{"owner", Kind::Text}}}), "create orders");
    for (int64_t i = 0; i < n; ++i) {
      bench::must(db->put(people, person_key(i), JsonValue{{"name", "n"}}), "put person");
      bench::must(db->put(orders, fmt::format("order-{:07}", i), JsonValue{{"owner", person_key(named_person(i, n))}}),
                  "put order");
      if (i % 65'536 == 65'535) bench::must(db->commit(), "commit");
    }
    bench::must(db->commit(), "commit");
  }
};

SemiJoinRows& semi_join_rows(int64_t n) {
  static std::map<int64_t, std::unique_ptr<SemiJoinRows>> built;
  auto& rows = built[n];
  if (!rows) rows = std::make_unique<SemiJoinRows>(n);
  return *rows;
}

// range(0): the ids the set holds.
void BM_SemiJoinBuild(benchmark::State& state) {
  const int64_t n = state.range(0);
  auto& rows = semi_join_rows(n);
  size_t peak = 0;
  for (auto _ : state) {
    std::vector<std::string> notices;
    lang::compile::CompileCtx ctx(*rows.db, {}, notices, {}, nullptr);
    const size_t base = bench::reset_heap_peak();
    auto ids = lang::compile::compile_comparison(ctx, rows.people, "orders", "owner");
    peak = bench::heap_peak_bytes() - base;
    if (!ids || static_cast<int64_t>(ids->size()) != n) {
      state.SkipWithError(ids ? "the set lost an id" : ids.error().display().c_str());
      return;
    }
  }
  state.counters["heap_bytes"] = static_cast<double>(peak);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SemiJoinBuild)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// range(0): the rows each table holds.
void BM_SqliteSemiJoin(benchmark::State& state) {
  const int64_t n = state.range(0);
  bench::SqliteFile file(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;"
      "CREATE TABLE people (_key TEXT PRIMARY KEY, name TEXT);"
      "CREATE TABLE orders (_key TEXT PRIMARY KEY, owner TEXT);");
  bench::exec(file.db(), "BEGIN");
  {
    bench::Statement person(file.db(), "INSERT INTO people VALUES (?1, 'n')");
    bench::Statement order(file.db(), "INSERT INTO orders VALUES (?1, ?2)");
    for (int64_t i = 0; i < n; ++i) {
      person.text(1, person_key(i));
      person.run();
      order.text(1, fmt::format("order-{:07}", i));
      order.text(2, person_key(named_person(i, n)));
      order.run();
    }
  }
  bench::exec(file.db(), "COMMIT");
  for (auto _ : state) {
    bench::Statement query(file.db(), "SELECT _key FROM people WHERE _key IN (SELECT owner FROM orders)");
    int64_t found = 0;
    while (sqlite3_step(query.get()) == SQLITE_ROW) ++found;
    if (found != n) state.SkipWithError("SQLite found another number of people");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SqliteSemiJoin)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace semi_join_bench

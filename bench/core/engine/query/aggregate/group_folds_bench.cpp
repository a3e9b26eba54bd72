// The folds of count(*), count, sum, min, max and avg over 10^6 Int values
// into one group and into 10^4 groups (open groups found by key in a hash
// table, then finished), beside SQLite 3 answering SELECT k, count(*),
// sum(x), min(x), max(x), avg(x) FROM t GROUP BY k over an in-memory table
// of the same values. Both must give the same number of groups.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/engine/query/aggregate/accumulator.h"
#include "core/engine/query/aggregate/finish_group.h"
#include "support/sqlite_peer.h"

namespace group_folds_bench {

using namespace dravino::engine::query::aggregate;

constexpr int64_t kValues = 1'000'000;

int64_t x_of(int64_t i) { return (i * 7919) % 100'003 - 50'000; }
int64_t key_of(int64_t i, int64_t groups) { return (i * 104'729) % groups; }

std::vector<CompiledAccumulator> six_accumulators() {
  using F = AggregateFunction;
  std::vector<CompiledAccumulator> out;
  for (F f : {F::CountStar, F::Count, F::Sum, F::Min, F::Max, F::Avg}) {
    CompiledAccumulator acc{f, std::nullopt, false};
    if (f != F::CountStar) acc.input = CompiledInput{std::nullopt, "x", dravino::engine::store::Kind::Int};
    out.push_back(acc);
  }
  return out;
}

// range(0): the number of groups.
void BM_AggregateGroupFolds(benchmark::State& state) {
  const int64_t groups = state.range(0);
  const auto accumulators = six_accumulators();
  std::vector<int64_t> xs(kValues), keys(kValues);
  for (int64_t i = 0; i < kValues; ++i) {
    xs[i] = x_of(i);
    keys[i] = key_of(i, groups);
  }
  for (auto _ : state) {
    std::unordered_map<int64_t, OpenGroup> open;
    for (int64_t i = 0; i < kValues; ++i) {
      auto [at, made] = open.try_emplace(keys[i]);
      if (made) at->second = open_group(accumulators, ScalarValue{keys[i]});
      const std::optional<ScalarValue> x = ScalarValue{xs[i]};
      for (size_t a = 0; a < accumulators.size(); ++a) {
        auto grew = accumulate(at->second.states[a], a == 0 ? std::nullopt : x);
        if (!grew) {
          state.SkipWithError(grew.error().display().c_str());
          return;
        }
      }
    }
    int64_t finished = 0;
    for (auto& [key, group] : open) {
      auto row = finish_group(std::move(group), {});
      if (!row || !*row) {
        state.SkipWithError("a group did not finish");
        return;
      }
      ++finished;
    }
    if (finished != groups) state.SkipWithError("the folds lost a group");
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_AggregateGroupFolds)->Arg(1)->Arg(10'000)->Unit(benchmark::kMillisecond);

// range(0): the number of groups.
void BM_SqliteGroupFolds(benchmark::State& state) {
  const int64_t groups = state.range(0);
  sqlite3* db = dravino::bench::open_in_memory("CREATE TABLE t (k INTEGER, x INTEGER);");
  dravino::bench::exec(db, "BEGIN");
  {
    dravino::bench::Statement insert(db, "INSERT INTO t VALUES (?1, ?2)");
    for (int64_t i = 0; i < kValues; ++i) {
      sqlite3_bind_int64(insert.get(), 1, key_of(i, groups));
      sqlite3_bind_int64(insert.get(), 2, x_of(i));
      insert.run();
    }
  }
  dravino::bench::exec(db, "COMMIT");
  for (auto _ : state) {
    dravino::bench::Statement query(db, "SELECT k, count(*), count(x), sum(x), min(x), max(x), avg(x) FROM t GROUP BY k");
    int64_t rows = 0;
    while (sqlite3_step(query.get()) == SQLITE_ROW) ++rows;
    if (rows != groups) state.SkipWithError("SQLite gave another number of groups");
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_SqliteGroupFolds)->Arg(1)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace group_folds_bench

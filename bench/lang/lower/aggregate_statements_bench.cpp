// Folded SELECTs from text to result rows over 10^6 rows, each statement
// parsed, compiled, admitted and run to its end, beside SQLite 3 (WAL, the
// same indexes) stepping the same text through a statement prepared for each
// run. One statement per strategy, checked at setup to be admitted as it:
// GROUP BY an indexed key with count(*) (streaming on the key's postings),
// with a sum of an unindexed column (streaming, each row read) and of an
// indexed one (the posting join), over 1,000 groups and, for the join, over
// 100,000; the ten largest groups (hashed); SELECT DISTINCT (skip-scan).
// Medians of three runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "lang/compile/compile_statement.h"
#include "lang/lower/aggregate_admission.h"
#include "lang/lower/aggregate_rows.h"
#include "lang/parse/parse_one.h"
#include "support/loaded_table.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"

namespace aggregate_statements_bench {

using namespace dravino;
using engine::query::aggregate::AggregatePlan;
using engine::query::aggregate::AggregateShape;

constexpr int64_t kFoldRows = 1'000'000;

// k: 1,000 keys; g: 100,000 keys; x and y: the values summed, y unindexed.
bench::LoadedTable& fold_table() {
  static bench::LoadedTable table(
      "folds", kFoldRows,
      {{"k", [](int64_t r) { return (r * 7919) % 1000; }},
       {"g", [](int64_t r) { return (r * 104'729) % 100'000; }},
       {"x", [](int64_t r) { return (r * 31) % 10'007 - 5000; }},
       {"y", [](int64_t r) { return (r * 17) % 1009; }, false}});
  return table;
}

lang::compile::CompiledAggregate compile_fold(const std::string& text) {
  auto statement = bench::must(lang::parse::parse_one(text), "parse");
  std::vector<std::string> notices;
  auto compiled = bench::must(
      lang::compile::compile_statement(std::move(statement), fold_table().db(), {}, notices, {}, nullptr), "compile");
  return std::get<lang::compile::CompiledAggregate>(std::move(compiled.payload));
}

struct FoldStatement {
  const char* text;
  AggregateShape shape;
  size_t rows;
};

constexpr FoldStatement kFolds[] = {
    {"SELECT k, count(*) FROM folds GROUP BY k", AggregateShape::Streaming, 1000},
    {"SELECT k, count(*), sum(y) FROM folds GROUP BY k", AggregateShape::Streaming, 1000},
    {"SELECT k, count(*), sum(x) FROM folds GROUP BY k", AggregateShape::PostingJoin, 1000},
    {"SELECT g, count(*), sum(x) FROM folds GROUP BY g", AggregateShape::PostingJoin, 100'000},
    {"SELECT k, count(*) AS n FROM folds GROUP BY k ORDER BY n DESC LIMIT 10", AggregateShape::Hashed, 10},
    {"SELECT DISTINCT k FROM folds", AggregateShape::SkipScan, 1000},
};

// range(0): the statement of kFolds.
void BM_FoldStatement(benchmark::State& state) {
  const FoldStatement& fold = kFolds[state.range(0)];
  auto& db = fold_table().db();
  auto shape = lang::lower::with_admitted_aggregate(db, compile_fold(fold.text),
                                                    [](AggregatePlan& plan) -> lang::LangResult<AggregateShape> {
                                                      return plan.shape;
                                                    });
  if (bench::must(std::move(shape), "admit") != fold.shape) {
    state.SkipWithError("the statement was admitted as another strategy");
    return;
  }
  for (auto _ : state) {
    auto rows = bench::must(lang::lower::aggregate_select_rows(db, compile_fold(fold.text)), "run");
    if (rows.size() != fold.rows) state.SkipWithError("the fold gave another number of rows");
  }
  state.SetLabel(fold.text);
  state.SetItemsProcessed(state.iterations() * kFoldRows);
}
BENCHMARK(BM_FoldStatement)
    ->DenseRange(0, std::size(kFolds) - 1)
    ->ArgName("statement")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_SqliteFoldStatement(benchmark::State& state) {
  const FoldStatement& fold = kFolds[state.range(0)];
  sqlite3* db = fold_table().sqlite();
  for (auto _ : state) {
    bench::Statement statement(db, fold.text);
    size_t rows = 0;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) ++rows;
    if (rows != fold.rows) state.SkipWithError("SQLite gave another number of rows");
  }
  state.SetLabel(fold.text);
  state.SetItemsProcessed(state.iterations() * kFoldRows);
}
BENCHMARK(BM_SqliteFoldStatement)
    ->DenseRange(0, std::size(kFolds) - 1)
    ->ArgName("statement")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace aggregate_statements_bench

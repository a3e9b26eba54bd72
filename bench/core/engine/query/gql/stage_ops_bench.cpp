// The GQL Sort, Aggregate and Distinct operators over rows (k, x) of two
// Ints made on the fly, beside SQLite 3 answering the same question over an
// in-memory table t (k INTEGER, x INTEGER) of the same values:
//
//   ORDER BY k LIMIT 10 over 10^6 rows, and over 2 x 10^4 rows beside the
//   full ORDER BY k of the same rows: the top-k Sort against the full one;
//   GROUP BY k with COUNT(*) and SUM(x), 10^6 rows into 2 x 10^4 groups;
//   DISTINCT k, 10^6 rows of 10^5 distinct values.
//
// Memory an operator holds is capped at 8 MiB whatever the budget says: a
// sort entry of such a row holds 280 bytes and a group 232, so a full Sort
// stops near 3 x 10^4 rows and an Aggregate near 3.6 x 10^4 groups; the
// full Sort and the GROUP BY are measured at the largest round sizes that
// fit. The comparisons are the ratios of the times; both sides must agree
// on the number of rows.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/gql/operators.h"
#include "support/engine_setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace stage_ops_bench {

using namespace dravino::bench;
using namespace dravino::engine;
using namespace dravino::engine::query::gql;
using Function = AggregateSpec::Function;

constexpr int64_t kManyRows = 1'000'000;
constexpr int64_t kCappedRows = 20'000;
constexpr int64_t kGroups = 20'000;
constexpr int64_t kDistinct = 100'000;

int64_t stage_k(int64_t i, int64_t range) { return (i * 104'729 + 7) % range; }
int64_t stage_x(int64_t i) { return (i * 7919) % 100'003 - 50'000; }

// Rows (k, x) for i in 0 .. n-1, k in 0 .. range-1.
class StageRows final : public GqlOperator {
 public:
  StageRows(int64_t n, int64_t range) : n_(n), range_(range) {}
  RowResult next_row(GqlRunContext&) override {
    if (i_ == n_) return std::nullopt;
    const int64_t i = i_++;
    return BindingRow{GqlValue::integer(stage_k(i, range_)), GqlValue::integer(stage_x(i))};
  }

 private:
  int64_t n_, range_, i_ = 0;
};

// Expression e reads slot e of the row.
class SlotEvaluator final : public GqlEvaluator {
 public:
  run::QueryResult<GqlValue> evaluate_value(uint32_t e, GqlRow row, EvalContext&) override { return row[e]; }
  run::QueryResult<Truth> evaluate_condition(uint32_t, GqlRow, EvalContext&) override { return Truth::True; }
  run::QueryResult<std::optional<query::TypedQuery>> eval_host_form(uint32_t, database::Database&, GqlRow,
                                                                    EvalContext&) override {
    return std::nullopt;
  }
  run::QueryError overflow_error() override { return run::QueryError::database(Error::invalid_input("overflow")); }
};

// A database for the run context; the operators measured read nothing.
database::Database& stage_database() {
  static dravino::testing::TempDir dir;
  static std::unique_ptr<database::Database> db = open_unsynced(dir / "db");
  return *db;
}

// The rows `op` gives to its end; a failure ends the benchmark.
int64_t stage_drain(benchmark::State& state, GqlOperator& op) {
  SlotEvaluator evaluator;
  run::QueryBudget budget;
  run::BudgetMeter meter(budget);
  GqlAccounting accounting(meter, budget, run::QueryWork{});
  GqlRunContext ctx{nullptr, stage_database(), evaluator, {}, accounting, 1, std::nullopt};
  int64_t rows = 0;
  for (;;) {
    auto row = op.next_row(ctx);
    if (!row) {
      state.SkipWithError(row.error().display().c_str());
      return -1;
    }
    if (!*row) return rows;
    ++rows;
  }
}

sqlite3* stage_sqlite(int64_t n, int64_t range) {
  sqlite3* db = open_in_memory("CREATE TABLE t (k INTEGER, x INTEGER);");
  exec(db, "BEGIN");
  {
    Statement insert(db, "INSERT INTO t VALUES (?1, ?2)");
    for (int64_t i = 0; i < n; ++i) {
      sqlite3_bind_int64(insert.get(), 1, stage_k(i, range));
      sqlite3_bind_int64(insert.get(), 2, stage_x(i));
      insert.run();
    }
  }
  exec(db, "COMMIT");
  return db;
}

void sqlite_rows(benchmark::State& state, int64_t n, int64_t range, const char* sql, int64_t expected) {
  sqlite3* db = stage_sqlite(n, range);
  for (auto _ : state) {
    Statement query(db, sql);
    int64_t rows = 0;
    while (sqlite3_step(query.get()) == SQLITE_ROW) ++rows;
    if (rows != expected) state.SkipWithError("SQLite gave another number of rows");
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
}

// range(0): the rows; range(1): 1 for LIMIT 10, 0 for the full sort.
void BM_GqlSortByK(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool top = state.range(1) != 0;
  const SortSpec spec{nullptr, {{0, false}}, std::nullopt};
  for (auto _ : state) {
    OperatorBox sorted = make_sort(std::make_unique<StageRows>(n, n), spec, top ? std::optional<uint64_t>(10) : std::nullopt);
    OperatorBox op = top ? make_offset_limit(std::move(sorted), 0, 10) : std::move(sorted);
    if (stage_drain(state, *op) != (top ? 10 : n)) state.SkipWithError("the Sort gave another number of rows");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GqlSortByK)
    ->Args({kManyRows, 1})
    ->Args({kCappedRows, 1})
    ->Args({kCappedRows, 0})
    ->Unit(benchmark::kMillisecond);

void BM_SqliteSortByK(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool top = state.range(1) != 0;
  sqlite_rows(state, n, n, top ? "SELECT k, x FROM t ORDER BY k LIMIT 10" : "SELECT k, x FROM t ORDER BY k",
              top ? 10 : n);
}
BENCHMARK(BM_SqliteSortByK)
    ->Args({kManyRows, 1})
    ->Args({kCappedRows, 1})
    ->Args({kCappedRows, 0})
    ->Unit(benchmark::kMillisecond);

void BM_GqlGroupCountSum(benchmark::State& state) {
  const AggregateOpSpec spec{nullptr, {0}, {{Function::CountStar, 0, false, {}}, {Function::Sum, 1, false, {}}}, 3};
  for (auto _ : state) {
    OperatorBox op = make_aggregate(std::make_unique<StageRows>(kManyRows, kGroups), spec);
    if (stage_drain(state, *op) != kGroups) state.SkipWithError("the Aggregate gave another number of groups");
  }
  state.SetItemsProcessed(state.iterations() * kManyRows);
}
BENCHMARK(BM_GqlGroupCountSum)->Unit(benchmark::kMillisecond);

void BM_SqliteGroupCountSum(benchmark::State& state) {
  sqlite_rows(state, kManyRows, kGroups, "SELECT k, count(*), sum(x) FROM t GROUP BY k", kGroups);
}
BENCHMARK(BM_SqliteGroupCountSum)->Unit(benchmark::kMillisecond);

// Rows of k alone, so that the Distinct sees 10^5 distinct rows.
void BM_GqlDistinctK(benchmark::State& state) {
  const ProjectSpec project{nullptr, {0}, 1};
  for (auto _ : state) {
    OperatorBox op = make_distinct(make_project(std::make_unique<StageRows>(kManyRows, kDistinct), project));
    if (stage_drain(state, *op) != kDistinct) state.SkipWithError("the Distinct gave another number of rows");
  }
  state.SetItemsProcessed(state.iterations() * kManyRows);
}
BENCHMARK(BM_GqlDistinctK)->Unit(benchmark::kMillisecond);

void BM_SqliteDistinctK(benchmark::State& state) {
  sqlite_rows(state, kManyRows, kDistinct, "SELECT DISTINCT k FROM t", kDistinct);
}
BENCHMARK(BM_SqliteDistinctK)->Unit(benchmark::kMillisecond);

}  // namespace stage_ops_bench

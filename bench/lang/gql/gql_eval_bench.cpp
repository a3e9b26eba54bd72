// One mixed filter (a comparison over a CASE over arithmetic, AND a text
// comparison) evaluated by the GQL evaluator over 10^6 in-memory rows,
// beside SQLite 3 evaluating the same WHERE in SELECT count(*); the two
// times side by side give the ratio. Both must count the same rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lang/gql/evaluator.h"
#include "lang/tree_node.h"
#include "support/engine_setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace gql_eval_bench {

using dravino::lang::boxed;
using dravino::lang::gql::BoundExpr;
using dravino::lang::gql::GqlArithOp;
using dravino::lang::gql::GqlValue;
using dravino::lang::sql::CompareOp;
namespace rt = dravino::engine::query::gql;

// Evaluates one condition over a million generated rows in two ways: as a BoundExpr tree walked by
// PlanEvaluator, and as SQL text run by SQLite. The functions row_a, row_b and row_c define the
// data for both sides. sqlite_count() loads its table on the first call and also supplies the
// count that the evaluator must reproduce. The tree in where_expr() and the text in kWhere are
// written separately, so an edit to one needs the same edit to the other.
constexpr int64_t kRows = 1'000'000;

int64_t row_a(int64_t i) { return (i * 7919) % 1000; }
// Gives quarters from 0 to 64, which binary floating point holds exactly, so rounding cannot make
// the two sides disagree.
double row_b(int64_t i) { return static_cast<double>(i % 257) / 4; }
std::string row_c(int64_t i) { return i % 5 == 0 ? "x" : "y"; }

constexpr const char* kWhere = "CASE WHEN a % 7 = 0 THEN b * 2.0 ELSE b + a END > 100.5 AND c <> 'x'";

BoundExpr arith(GqlArithOp op, BoundExpr l, BoundExpr r) {
  return BoundExpr{BoundExpr::Arith{op, boxed(std::move(l)), boxed(std::move(r))}};
}
BoundExpr compare(CompareOp op, BoundExpr l, BoundExpr r) {
  return BoundExpr{BoundExpr::Compare{op, boxed(std::move(l)), boxed(std::move(r))}};
}
BoundExpr lit(GqlValue v) { return dravino::lang::gql::bound_literal(std::move(v)); }
BoundExpr slot(uint16_t s) { return dravino::lang::gql::bound_slot(s); }

// kWhere over slots a 0, b 1, c 2.
BoundExpr where_expr() {
  // Row 1 has a = 919, b = 0.25 and c = 'y'. 919 % 7 is 2, so the ELSE arm gives 919.25, which
  // exceeds 100.5, and the row counts. Row 0 has a = 0 and takes the THEN arm, where 0 * 2.0 fails
  // the comparison.
  BoundExpr::Case c;
  c.arms.push_back({compare(CompareOp::Eq, arith(GqlArithOp::Mod, slot(0), lit(GqlValue::integer(7))),
                            lit(GqlValue::integer(0))),
                    arith(GqlArithOp::Mul, slot(1), lit(GqlValue::floating(2.0)))});
  c.otherwise = boxed(arith(GqlArithOp::Add, slot(1), slot(0)));
  return dravino::lang::gql::bound_and(compare(CompareOp::Gt, BoundExpr{std::move(c)}, lit(GqlValue::floating(100.5))),
                                       compare(CompareOp::Ne, slot(2), lit(GqlValue::text("x"))));
}

int64_t sqlite_count() {
  // The table is loaded once, in one transaction, and kept for later calls. The count below is
  // prepared again on each call, so its preparation is part of the SQLite time.
  static sqlite3* db = [] {
    sqlite3* d = dravino::bench::open_in_memory("CREATE TABLE t (a INTEGER, b REAL, c TEXT);");
    dravino::bench::exec(d, "BEGIN");
    dravino::bench::Statement insert(d, "INSERT INTO t VALUES (?1, ?2, ?3)");
    for (int64_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int64(insert.get(), 1, row_a(i));
      sqlite3_bind_double(insert.get(), 2, row_b(i));
      insert.text(3, row_c(i));
      insert.run();
    }
    dravino::bench::exec(d, "COMMIT");
    return d;
  }();
  dravino::bench::Statement count(db, fmt::format("SELECT count(*) FROM t WHERE {}", kWhere).c_str());
  // An aggregate without GROUP BY yields exactly one row, so any other result means the query
  // failed.
  if (sqlite3_step(count.get()) != SQLITE_ROW) std::abort();
  return sqlite3_column_int64(count.get(), 0);
}

void BM_GqlEvaluatorFilter(benchmark::State& state) {
  dravino::testing::TempDir dir;
  auto db = dravino::bench::open_unsynced(dir.path());
  dravino::lang::gql::GqlPlan plan;
  plan.expressions.push_back(where_expr());
  std::vector<std::vector<GqlValue>> rows;
  rows.reserve(kRows);
  // The two texts are made once and copied into the rows. The choice between them repeats the rule
  // in row_c and has to stay in step with it.
  const GqlValue x = GqlValue::text("x"), y = GqlValue::text("y");
  for (int64_t i = 0; i < kRows; ++i) {
    rows.push_back({GqlValue::integer(row_a(i)), GqlValue::floating(row_b(i)), i % 5 == 0 ? x : y});
  }
  // Called before the loop, so that neither loading the SQLite table nor counting in it is timed.
  const int64_t expected = sqlite_count();
  for (auto _ : state) {
    // Budget, meter and evaluator are created afresh in each iteration, so nothing charged or
    // remembered in one pass carries over to the next.
    dravino::engine::run::QueryBudget budget;
    dravino::engine::run::BudgetMeter meter(budget);
    rt::EvalContext context{*db, {}, meter};
    dravino::lang::gql::PlanEvaluator evaluator(plan);
    int64_t count = 0;
    for (const auto& row : rows) {
      // The 0 is the index of the condition in plan.expressions, where it is the sole entry. The
      // row itself serves as the slots, so its values must be in the order a, b, c.
      auto truth = evaluator.evaluate_condition(0, row, context);
      if (!truth) {
        state.SkipWithError(evaluator.take_error(std::move(truth.error())).display().c_str());
        return;
      }
      // A row counts on True alone, as in a SQL WHERE, which drops a NULL result just as it drops
      // a false one.
      count += *truth == rt::Truth::True;
    }
    if (count != expected) state.SkipWithError("the evaluator and SQLite count different rows");
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GqlEvaluatorFilter)->Unit(benchmark::kMillisecond);

void BM_SqliteCountWhere(benchmark::State& state) {
  sqlite_count();  // loads the table outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(sqlite_count());
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteCountWhere)->Unit(benchmark::kMillisecond);

}  // namespace gql_eval_bench

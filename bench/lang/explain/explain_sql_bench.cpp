// explain_sql of three statements over 100,000 rows (a point SELECT by an
// indexed value, a 10,000-row range with a row filter, and a GROUP BY of
// 100 groups over every row), beside the same SELECT run without EXPLAIN
// (parsed, compiled, paged and projected; the ratio of the two is what
// EXPLAIN's own texts and counters cost), and beside SQLite 3 (WAL, the
// same indexes) preparing and stepping EXPLAIN QUERY PLAN, then preparing
// and stepping the statement itself to its last row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "lang/compile/compile_statement.h"
#include "lang/explain/explain_sql.h"
#include "lang/lower/aggregate_rows.h"
#include "lang/lower/row_projection.h"
#include "lang/lower/select_lowering.h"
#include "lang/parse/parse_one.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace explain_sql_bench {

using namespace dravino;

// Loads the same 100,000 generated rows into the engine and into a SQLite peer, then runs three
// statement texts on each. ExplainRowsTable owns the engine side, and its run() takes a text
// through parsing, compiling and execution without EXPLAIN. Both data sets sit behind
// function-local statics that the benchmarks touch before their loops, so loading is not timed.
// The two loaders must keep producing identical rows, or the times stop being comparable.
constexpr int kExplainRows = 100'000;

// Since n runs from 0 to 99,999 without repeats, this matches exactly one row.
constexpr const char* kExplainPoint = "SELECT _key, t FROM rows WHERE n = 4242";
// The bounds admit n from 20,000 to 29,999. One in a hundred of those rows has g = 7, so the
// filter drops 100 and leaves 9,900.
constexpr const char* kExplainRange = "SELECT _key, n FROM rows WHERE n >= 20000 AND n < 30000 AND g <> 7";
constexpr const char* kExplainGroupBy = "SELECT g, count(*) FROM rows GROUP BY g";

struct ExplainRowsTable {
  testing::TempDir dir;
  std::unique_ptr<engine::database::Database> db = bench::open_unsynced(dir.path());

  ExplainRowsTable() {
    using engine::store::Kind;
    const uint32_t rows = bench::must(
        db->create_collection("public", "rows", {{{"n", Kind::Int}, {"g", Kind::Int}, {"t", Kind::Text}}}), "create");
    for (const char* field : {"n", "g"}) {
      auto descriptor =
          bench::must(db->index_descriptor(bench::add_scalar_index(*db, rows, fmt::format("by_{}", field), field)),
                      "index");
      // Ready is written before the first insert, while the table is still empty and there is
      // nothing to backfill.
      descriptor.lifecycle = {engine::catalog::IndexState::Ready, 0};
      bench::must(db->write_index_descriptor(descriptor), "ready");
    }
    for (int i = 0; i < kExplainRows; ++i) {
      JsonValue doc = JsonValue::object();
      doc["n"] = i;
      // The remainder gives 100 groups of 1,000 rows: g = 7 holds n = 7, 107, 207 and so on up to
      // 99,907.
      doc["g"] = i % 100;
      doc["t"] = fmt::format("row {}", i);
      // The SQLite loader calls scrambled_key with the same i, so a row has the same key on both
      // sides.
      bench::must(db->insert(rows, bench::scrambled_key(i), std::move(doc)), "insert");
    }
    // One commit covers all the inserts above.
    bench::must(db->commit(), "commit");
  }

  // The statement from text to its answer without EXPLAIN: projected rows
  // for a row SELECT, group rows for an aggregate; how many rows.
  size_t run(const char* text) {
    auto statement = bench::must(lang::parse::parse_one(text), "parse");
    std::vector<std::string> notices;
    auto compiled = bench::must(lang::compile::compile_statement(std::move(statement), *db, {}, notices, {}, nullptr),
                                "compile");
    // An aggregate takes a path of its own and is not paged here. For the GROUP BY text the
    // returned size is the number of groups, 100.
    if (const auto* aggregate = std::get_if<lang::compile::CompiledAggregate>(&compiled.payload)) {
      return bench::must(lang::lower::aggregate_select_rows(*db, *aggregate), "aggregate").size();
    }
    const auto& select = std::get<lang::compile::CompiledSelect>(compiled.payload);
    // The prepared query is handed to the callback, so all paging happens inside it, and the count
    // or the error travels back out as the result of with_select_query.
    auto answered = lang::lower::with_select_query(select, *db, [&](engine::query::plan::PreparedQuery& query)
                                                                    -> lang::LangResult<size_t> {
      size_t count = 0;
      for (;;) {
        auto page = engine::query::plan::drive_query_page(lang::lower::kSelectPageRows, query,
                                                          engine::run::QueryBudget{}, nullptr);
        // The query error is converted to a language error because that is the error type the
        // callback returns.
        if (!page) return std::unexpected(lang::LangError::from_query(std::move(page.error())));
        for (const auto& row : page->rows) {
          // Projecting each row and consuming the result makes the run pay for building the
          // output, not just for finding the rows.
          benchmark::DoNotOptimize(bench::must(lang::lower::project_row(select, *db, row), "project"));
          ++count;
        }
        // The test for an empty page ends the loop even if done is not set, so a query that yields
        // nothing more cannot spin here.
        if (page->done || page->rows.empty()) return count;
      }
    });
    return bench::must(std::move(answered), "run");
  }
};

ExplainRowsTable& explain_rows_table() {
  static ExplainRowsTable table;
  return table;
}

void BM_ExplainSql(benchmark::State& state, const char* text) {
  auto& table = explain_rows_table();
  for (auto _ : state) benchmark::DoNotOptimize(bench::must(lang::explain::explain_sql(*table.db, text, {}), "explain"));
  // An item is one statement, so the reported rate is statements per second whatever the number of
  // rows read.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ExplainSql, point, kExplainPoint);
BENCHMARK_CAPTURE(BM_ExplainSql, range_10000_filtered, kExplainRange);
BENCHMARK_CAPTURE(BM_ExplainSql, group_by_100000, kExplainGroupBy);

void BM_ExplainedSelectRun(benchmark::State& state, const char* text) {
  auto& table = explain_rows_table();
  for (auto _ : state) benchmark::DoNotOptimize(table.run(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ExplainedSelectRun, point, kExplainPoint);
BENCHMARK_CAPTURE(BM_ExplainedSelectRun, range_10000_filtered, kExplainRange);
BENCHMARK_CAPTURE(BM_ExplainedSelectRun, group_by_100000, kExplainGroupBy);

sqlite3* sqlite_explain_rows() {
  static bench::SqliteFile peer(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;"
      "CREATE TABLE rows (_key TEXT PRIMARY KEY, n INTEGER, g INTEGER, t TEXT);"
      "CREATE INDEX by_n ON rows (n); CREATE INDEX by_g ON rows (g);");
  // The static initializer runs its lambda once, after the peer above has been opened and its
  // tables created; later calls go straight to the handle.
  static bool loaded = [] {
    bench::Statement insert(peer.db(), "INSERT INTO rows VALUES (?1, ?2, ?3, ?4)");
    // A single transaction spans the load. Without it SQLite would commit after each insert.
    bench::exec(peer.db(), "BEGIN");
    for (int i = 0; i < kExplainRows; ++i) {
      insert.text(1, bench::scrambled_key(i));
      sqlite3_bind_int64(insert.get(), 2, i);
      sqlite3_bind_int64(insert.get(), 3, i % 100);
      insert.text(4, fmt::format("row {}", i));
      insert.run();
    }
    bench::exec(peer.db(), "COMMIT");
    return true;
  }();
  (void)loaded;
  return peer.db();
}

size_t sqlite_step_all(sqlite3* db, const std::string& text) {
  bench::Statement statement(db, text.c_str());
  size_t count = 0;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    // Reading the first column as text makes SQLite hand over a value for the row instead of
    // merely advancing the cursor.
    benchmark::DoNotOptimize(sqlite3_column_text(statement.get(), 0));
    ++count;
  }
  return count;
}

void BM_SqliteExplainQueryPlanAndRun(benchmark::State& state, const char* text) {
  sqlite3* db = sqlite_explain_rows();
  const std::string plan = fmt::format("EXPLAIN QUERY PLAN {}", text);
  for (auto _ : state) {
    // EXPLAIN QUERY PLAN returns rows that describe the plan without running the query, so the
    // second call is what supplies the execution. Each iteration therefore prepares two
    // statements.
    benchmark::DoNotOptimize(sqlite_step_all(db, plan));
    benchmark::DoNotOptimize(sqlite_step_all(db, text));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_SqliteExplainQueryPlanAndRun, point, kExplainPoint);
BENCHMARK_CAPTURE(BM_SqliteExplainQueryPlanAndRun, range_10000_filtered, kExplainRange);
BENCHMARK_CAPTURE(BM_SqliteExplainQueryPlanAndRun, group_by_100000, kExplainGroupBy);

}  // namespace explain_sql_bench

// Row SELECTs from text to projected rows: a point SELECT by an indexed
// value and a range SELECT with ORDER BY and LIMIT 10, each statement
// parsed, compiled, lowered, planned, paged and projected, over 100,000
// rows; beside SQLite 3 (WAL, the same index) stepping the same texts
// through a statement prepared for each run. Page assembly is the
// benchmark's own until the engine's lands: it reads each winner's row.
// Also project_row alone over one page row, with and without `_key`, whose
// difference is the stored-row read a key costs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "lang/compile/compile_statement.h"
#include "lang/lower/row_projection.h"
#include "lang/lower/select_lowering.h"
#include "lang/parse/parse_one.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace select_statements_bench {

using namespace dravino;
using engine::query::rank::OutputRow;

constexpr int kRows = 100'000;
constexpr const char* kSqliteSchema =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;"
    "CREATE TABLE rows (_key TEXT PRIMARY KEY, n INTEGER, t TEXT); CREATE INDEX by_n ON rows (n);";

std::string point_text(int i) { return fmt::format("SELECT _key, t FROM rows WHERE n = {}", i); }
std::string range_text(int i) {
  return fmt::format("SELECT _key, n FROM rows WHERE n >= {} ORDER BY n LIMIT 10", i);
}

struct SelectRowsTable {
  testing::TempDir dir;
  std::unique_ptr<engine::database::Database> db = bench::open_unsynced(dir.path());
  uint32_t rows = 0;

  SelectRowsTable() {
    using engine::store::Kind;
    rows = bench::must(db->create_collection("public", "rows", {{{"n", Kind::Int}, {"t", Kind::Text}}}), "create");
    auto descriptor = bench::must(db->index_descriptor(bench::add_scalar_index(*db, rows, "by_n", "n")), "index");
    descriptor.lifecycle = {engine::catalog::IndexState::Ready, 0};
    bench::must(db->write_index_descriptor(descriptor), "ready");
    for (int i = 0; i < kRows; ++i) {
      JsonValue doc = JsonValue::object();
      doc["n"] = i;
      doc["t"] = fmt::format("row {}", i);
      bench::must(db->insert(rows, bench::scrambled_key(i), std::move(doc)), "insert");
    }
    bench::must(db->commit(), "commit");
  }

  lang::compile::CompiledSelect compile(const std::string& text) {
    auto statement = bench::must(lang::parse::parse_one(text), "parse");
    std::vector<std::string> notices;
    auto compiled = bench::must(lang::compile::compile_statement(std::move(statement), *db, {}, notices, {}, nullptr),
                                "compile");
    return std::get<lang::compile::CompiledSelect>(std::move(compiled.payload));
  }

  // The statement from text to projected rows; how many rows it answered.
  size_t run(const std::string& text) {
    const auto select = compile(text);
    auto answered = lang::lower::with_select_query(select, *db, [&](engine::query::plan::PreparedQuery& query)
                                                                    -> lang::LangResult<size_t> {
      size_t count = 0;
      for (;;) {
        auto page = engine::query::plan::drive_query_page(64, query, engine::run::QueryBudget{}, nullptr);
        if (!page) return std::unexpected(lang::LangError::from_query(std::move(page.error())));
        for (const OutputRow& row : page->rows) {
          benchmark::DoNotOptimize(bench::must(lang::lower::project_row(select, *db, row), "project"));
          ++count;
        }
        if (page->done) return count;
      }
    });
    return bench::must(std::move(answered), "run");
  }
};

SelectRowsTable& select_rows_table() {
  static SelectRowsTable table;
  return table;
}

void BM_PointSelect(benchmark::State& state) {
  auto& table = select_rows_table();
  int i = 0;
  for (auto _ : state) {
    if (table.run(point_text(i)) != 1) state.SkipWithError("the point select missed its row");
    i = (i + 7919) % kRows;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointSelect);

void BM_RangeSelectOrderedLimit10(benchmark::State& state) {
  auto& table = select_rows_table();
  int i = 0;
  for (auto _ : state) {
    if (table.run(range_text(i)) != 10) state.SkipWithError("the range select missed rows");
    i = (i + 7919) % (kRows - 10);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RangeSelectOrderedLimit10);

sqlite3* sqlite_rows() {
  static bench::SqliteFile peer(kSqliteSchema);
  static bool loaded = [] {
    bench::exec(peer.db(), "BEGIN");
    for (int i = 0; i < kRows; ++i) {
      bench::exec(peer.db(),
                  fmt::format("INSERT INTO rows VALUES ('{}', {}, 'row {}')", bench::scrambled_key(i), i, i));
    }
    bench::exec(peer.db(), "COMMIT");
    return true;
  }();
  (void)loaded;
  return peer.db();
}

// Prepares, steps and finalizes one text, as a statement sent once would.
size_t sqlite_select(sqlite3* db, const std::string& text) {
  bench::Statement statement(db, text.c_str());
  size_t count = 0;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_text(statement.get(), 0));
    ++count;
  }
  return count;
}

void BM_SqlitePointSelect(benchmark::State& state) {
  sqlite3* db = sqlite_rows();
  int i = 0;
  for (auto _ : state) {
    if (sqlite_select(db, point_text(i)) != 1) state.SkipWithError("the point select missed its row");
    i = (i + 7919) % kRows;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqlitePointSelect);

void BM_SqliteRangeSelectOrderedLimit10(benchmark::State& state) {
  sqlite3* db = sqlite_rows();
  int i = 0;
  for (auto _ : state) {
    if (sqlite_select(db, range_text(i)) != 10) state.SkipWithError("the range select missed rows");
    i = (i + 7919) % (kRows - 10);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteRangeSelectOrderedLimit10);

// project_row of one row of a page, the key read or not.
void BM_ProjectRow(benchmark::State& state) {
  auto& table = select_rows_table();
  const bool with_key = state.range(0) != 0;
  const auto select = table.compile(with_key ? "SELECT _key, n, t, upper(t) FROM rows" : "SELECT _id, n, t, upper(t) FROM rows");
  const auto entity = bench::must(table.db->external_key_lookup(table.rows, bench::scrambled_key(42), false, true),
                                  "lookup");
  OutputRow row{entity->id, {{"n", JsonValue(42)}, {"t", JsonValue("row 42")}}, OutputRow::Entity{}};
  for (auto _ : state) benchmark::DoNotOptimize(bench::must(lang::lower::project_row(select, *table.db, row), "project"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProjectRow)->Arg(0)->Arg(1)->ArgName("with_key");

}  // namespace select_statements_bench

// SQL writes from text to commit: 100,000 single-row INSERT statements in
// one transaction, and one predicated UPDATE SET n = n + 1 over those rows,
// each statement parsed, compiled and run, then COMMIT; beside SQLite 3
// running the same texts through sqlite3_exec on a table of the same shape.
// Both commit without syncing: the figures compare work, not the disk. Ours
// also reports the share of the time spent parsing and compiling (binding
// included) against running the statements in the engine.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/compile/compile_statement.h"
#include "lang/lower/write_executor.h"
#include "lang/parse/parse_one.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace write_statements_bench {

using namespace dravino;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100'000;
constexpr const char* kUpdate = "UPDATE rows SET n = n + 1 WHERE n >= 0";
constexpr const char* kSqliteSchema =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;"
    "CREATE TABLE rows (_key TEXT PRIMARY KEY, n INTEGER, t TEXT); CREATE INDEX by_n ON rows (n);";

std::string insert_text(int i) {
  return fmt::format("INSERT INTO rows (_key, n, t) VALUES ('{}', {}, 'row {}')", bench::scrambled_key(i), i, i);
}

// Time spent before and inside the engine's writes.
struct Split {
  Clock::duration compile{};
  Clock::duration run{};

  void report(benchmark::State& state) const {
    const double total = std::chrono::duration<double>(compile + run).count();
    state.counters["compile_share"] = total > 0 ? std::chrono::duration<double>(compile).count() / total : 0;
  }
};

// A fresh database holding the table `rows` {n Int, t Text} with a ready
// index over n.
struct RowsTable {
  testing::TempDir dir;
  std::unique_ptr<engine::database::Database> db = bench::open_unsynced(dir.path());

  RowsTable() {
    using engine::store::Kind;
    const uint32_t rows =
        bench::must(db->create_collection("public", "rows", {{{"n", Kind::Int}, {"t", Kind::Text}}}), "create");
    auto descriptor = bench::must(db->index_descriptor(bench::add_scalar_index(*db, rows, "by_n", "n")), "index");
    descriptor.lifecycle = {engine::catalog::IndexState::Ready, 0};
    bench::must(db->write_index_descriptor(descriptor), "ready");
    bench::must(db->commit(), "commit");
  }

  // Parses, compiles and runs one statement; the rows it wrote.
  uint64_t run(const std::string& text, Split& split) {
    const auto start = Clock::now();
    auto statement = bench::must(lang::parse::parse_one(text), "parse");
    std::vector<std::string> notices;
    auto compiled = bench::must(lang::compile::compile_statement(std::move(statement), *db, {}, notices, {}, nullptr),
                                "compile");
    const auto compiled_at = Clock::now();
    auto outcome = bench::must(
        lang::lower::execute_write(std::get<lang::compile::WriteStatement>(std::move(compiled.payload)), *db,
                                   std::move(notices), {}),
        "execute");
    const auto done = Clock::now();
    split.compile += compiled_at - start;
    split.run += done - compiled_at;
    const auto* rows = std::get_if<lang::compile::WriteOutcome::Rows>(&outcome.value);
    return rows ? rows->count : 0;
  }

  void load(Split& split) {
    for (int i = 0; i < kRows; ++i) run(insert_text(i), split);
    run("COMMIT", split);
  }
};

void BM_InsertStatements(benchmark::State& state) {
  Split split;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<RowsTable>();
    state.ResumeTiming();
    table->load(split);
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  split.report(state);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_InsertStatements)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteInsertStatements(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = std::make_unique<bench::SqliteFile>(kSqliteSchema);
    state.ResumeTiming();
    bench::exec(peer->db(), "BEGIN");
    for (int i = 0; i < kRows; ++i) bench::exec(peer->db(), insert_text(i));
    bench::exec(peer->db(), "COMMIT");
    state.PauseTiming();
    peer.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteInsertStatements)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PredicatedUpdate(benchmark::State& state) {
  RowsTable table;
  Split load;
  table.load(load);
  Split split;
  for (auto _ : state) {
    if (table.run(kUpdate, split) != kRows) state.SkipWithError("the update missed rows");
    table.run("COMMIT", split);
  }
  split.report(state);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PredicatedUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqlitePredicatedUpdate(benchmark::State& state) {
  bench::SqliteFile peer(kSqliteSchema);
  bench::exec(peer.db(), "BEGIN");
  for (int i = 0; i < kRows; ++i) bench::exec(peer.db(), insert_text(i));
  bench::exec(peer.db(), "COMMIT");
  for (auto _ : state) {
    bench::exec(peer.db(), "BEGIN");
    bench::exec(peer.db(), kUpdate);
    bench::exec(peer.db(), "COMMIT");
    if (sqlite3_changes(peer.db()) != kRows) state.SkipWithError("the update missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqlitePredicatedUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace write_statements_bench

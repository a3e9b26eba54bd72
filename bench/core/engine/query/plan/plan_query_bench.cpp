// The planner and the page loop beside SQLite 3. Both hold 1,000,000 rows
// {v Int, w Int}: v a scrambled permutation of 0..999,999 and w = v mod 16,
// each in an index of its own.
//  - Plan: plan_query of WHERE v >= 1000 AND v < 500000 AND w = 3 ORDER BY
//    v LIMIT 10 with a warm descriptor cache, the driver chosen by the
//    automatic rule (arg 0: the order walk probe runs) or named (arg 1: the
//    range filter drives, nothing probed), beside sqlite3_prepare_v2 and
//    sqlite3_finalize of the same SELECT.
//  - Cursor: every row in pages of 4,096 to the end, ordered by entity id
//    (arg 0) or by v through v's index (arg 1), beside SQLite stepping
//    SELECT rowid FROM t ORDER BY rowid, or ORDER BY v, rowid (a covering
//    index walk).
// Neither side syncs; each run has three repetitions: the ratio to read is
// that of the engine's median to SQLite's.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace plan_query_bench {

using namespace dravino::engine;
using namespace dravino::bench;
using dravino::json::JsonValue;
using store::Kind;

constexpr int64_t kRows = 1'000'000;
constexpr uint64_t kPageRows = 4'096;
constexpr const char* kPlannedSelect =
    "SELECT rowid FROM t WHERE v >= 1000 AND v < 500000 AND w = 3 ORDER BY v, rowid LIMIT 10";

int64_t v_of(int64_t sequence) { return ((sequence - 1) * 7919) % kRows; }

struct Engine {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "t", {{{"v", Kind::Int}, {"w", Kind::Int}}}), "t");
  uint64_t by_v = add_scalar_index(*db, collection, "by_v", "v");
  uint64_t by_w = add_scalar_index(*db, collection, "by_w", "w");

  Engine() {
    // Written as the rows arrive, so ready from the start.
    for (const uint64_t index : {by_v, by_w}) {
      auto descriptor = must(db->index_descriptor(index), "index");
      descriptor.lifecycle = {catalog::IndexState::Ready, 0};
      must(db->write_index_descriptor(descriptor), "ready");
    }
    for (int64_t s = 1; s <= kRows; ++s) {
      const int64_t v = v_of(s);
      must(db->put(collection, fmt::format("k{}", s), JsonValue{{"v", v}, {"w", v % 16}}), "put");
      // The scrambled postings touch a page each: small commits keep the
      // log within its cap.
      if (s % 1'000 == 0) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
  }
  static Engine& shared() {
    static Engine engine;
    return engine;
  }

  query::TypedQuery planned(run::DriverChoice choice) const {
    using query::QueryFilter;
    using query::ScalarBound;
    using query::ScalarFilter;
    return {collection,
            {{QueryFilter::Scalar{by_v, {ScalarFilter::Range{ScalarBound::included(int64_t{1'000}),
                                                             ScalarBound::excluded(int64_t{500'000})}}}},
             {QueryFilter::Scalar{by_w, {ScalarFilter::Eq{int64_t{3}}}}}},
            {query::QueryOrder::Scalar{by_v, false}},
            std::nullopt,
            10,
            choice};
  }

  // Drives `q` in pages to its end; the rows.
  int64_t drive(const query::TypedQuery& q) {
    auto prepared = must(query::plan::plan_query(*db, q), "plan");
    int64_t rows = 0;
    for (;;) {
      auto page = must(query::plan::drive_query_page(kPageRows, prepared, run::QueryBudget{}, nullptr), "page");
      rows += static_cast<int64_t>(page.rows.size());
      if (page.done) return rows;
    }
  }
};

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();

  Sqlite() {
    exec(db, "CREATE TABLE t (v INTEGER, w INTEGER)");
    exec(db, "CREATE INDEX by_v ON t(v)");
    exec(db, "CREATE INDEX by_w ON t(w)");
    Statement row(db, "INSERT INTO t (rowid, v, w) VALUES (?, ?, ?)");
    exec(db, "BEGIN");
    for (int64_t s = 1; s <= kRows; ++s) {
      sqlite3_bind_int64(row.get(), 1, s);
      sqlite3_bind_int64(row.get(), 2, v_of(s));
      sqlite3_bind_int64(row.get(), 3, v_of(s) % 16);
      row.run();
    }
    exec(db, "COMMIT");
    exec(db, "ANALYZE");
  }
  static Sqlite& shared() {
    static Sqlite sqlite;
    return sqlite;
  }
};

void BM_EnginePlan(benchmark::State& state) {
  Engine& engine = Engine::shared();
  const auto q = engine.planned(state.range(0) == 0 ? run::DriverChoice{}
                                                    : run::DriverChoice{run::DriverChoice::Kind::Filter, 0});
  (void)must(query::plan::plan_query(*engine.db, q), "warm");
  for (auto _ : state) {
    auto prepared = query::plan::plan_query(*engine.db, q);
    if (!prepared) std::abort();
    benchmark::DoNotOptimize(prepared->driver);
  }
}

void BM_SqlitePrepare(benchmark::State& state) {
  sqlite3* db = Sqlite::shared().db;
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kPlannedSelect, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    sqlite3_finalize(stmt);
  }
}

void BM_EngineCursor(benchmark::State& state) {
  Engine& engine = Engine::shared();
  query::TypedQuery q{engine.collection, {}, {query::QueryOrder::EntityId{}}, std::nullopt, std::nullopt, {}};
  if (state.range(0) == 1) q.order = {query::QueryOrder::Scalar{engine.by_v, false}};
  for (auto _ : state) {
    if (engine.drive(q) != kRows) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteCursor(benchmark::State& state) {
  Statement select(Sqlite::shared().db,
                   state.range(0) == 0 ? "SELECT rowid FROM t ORDER BY rowid" : "SELECT rowid FROM t ORDER BY v, rowid");
  for (auto _ : state) {
    int64_t rows = 0;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(select.get(), 0));
      ++rows;
    }
    sqlite3_reset(select.get());
    if (rows != kRows) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_EnginePlan)->Arg(0)->Arg(1)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqlitePrepare)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCursor)->Arg(0)->Arg(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCursor)->Arg(0)->Arg(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace plan_query_bench

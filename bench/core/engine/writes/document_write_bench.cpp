// Document writes through the engine, side by side with SQLite 3: 10,000
// documents put into a fresh collection in one transaction, then each of
// them replaced with new field values in one transaction, without a
// secondary index and with three scalar indexes (a unique one, one over
// lower(t), a plain one). SQLite runs the same rows as INSERT and INSERT OR
// REPLACE of a table keyed by its TEXT PRIMARY KEY, in WAL mode, with the
// same three indexes (UNIQUE, an expression index on lower(t), a plain
// one). Both commit without syncing, so the figures compare the engines'
// work rather than the disk's.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace document_write_bench {

using namespace dravino::bench;
using dravino::engine::database::Database;
using dravino::json::JsonValue;
using dravino::testing::TempDir;

constexpr int64_t kRows = 10'000;

struct Row {
  int64_t n;
  std::string t;
  std::string u;
};

Row row_of(int64_t i, int64_t round) {
  return {(i * 7 + round) % 1000, fmt::format("Name {} Of Round {}", i, round),
          fmt::format("user{}.{}@example.com", i, round)};
}

// --- The engine.

struct Engine {
  TempDir dir;
  std::unique_ptr<Database> db = open_unsynced(dir.path());
  uint32_t collection;

  explicit Engine(bool indexes) : collection(create_docs(*db, indexes)) { must(db->commit(), "commit"); }

  void write_all(int64_t round) {
    for (int64_t i = 0; i < kRows; ++i) {
      const Row r = row_of(i, round);
      must(db->put(collection, scrambled_key(i), JsonValue{{"n", r.n}, {"t", r.t}, {"u", r.u}}), "put");
    }
    must(db->commit(), "commit");
  }
};

void BM_EnginePut(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<Engine>(state.range(0) != 0);
    state.ResumeTiming();
    engine->write_all(0);
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_EngineReplace(benchmark::State& state) {
  Engine engine(state.range(0) != 0);
  engine.write_all(0);
  int64_t round = 0;
  for (auto _ : state) engine.write_all(++round);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// --- SQLite.

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();
  sqlite3_stmt* insert = nullptr;

  Sqlite(bool indexes, const char* verb) {
    create_docs(db, indexes);
    const auto sql = fmt::format("{} INTO docs VALUES (?, ?, ?, ?)", verb);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) std::abort();
  }
  ~Sqlite() { sqlite3_finalize(insert); }

  void write_all(int64_t round) {
    exec(db, "BEGIN");
    for (int64_t i = 0; i < kRows; ++i) {
      const Row r = row_of(i, round);
      const std::string key = scrambled_key(i);
      sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, r.n);
      sqlite3_bind_text(insert, 3, r.t.data(), static_cast<int>(r.t.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, r.u.data(), static_cast<int>(r.u.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    exec(db, "COMMIT");
  }
};

void BM_SqliteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto sqlite = std::make_unique<Sqlite>(state.range(0) != 0, "INSERT");
    state.ResumeTiming();
    sqlite->write_all(0);
    state.PauseTiming();
    sqlite.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteReplace(benchmark::State& state) {
  Sqlite sqlite(state.range(0) != 0, "INSERT OR REPLACE");
  sqlite.write_all(0);
  int64_t round = 0;
  for (auto _ : state) sqlite.write_all(++round);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_EnginePut)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineReplace)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteReplace)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace document_write_bench

// A scalar index built over 1,000,000 existing rows, side by side with
// SQLite 3's CREATE INDEX over the same rows. The rows carry an Int `n`
// (a scrambled permutation of 0..999,999) and a short Text `t`; both
// engines index `n`.
//
// The engine builds on two paths: CREATE INDEX as it runs (the sort, one
// bulk-loaded step of 2.75 MB into the empty tree, the rest in pages appended
// at the tree's right edge, a commit per step), and the entry-by-entry path
// alone, which a build takes when the index's tree already has a committed
// root (here one posting of the first row, written before the build). Each
// measured iteration builds a new index; the rows are written once per
// process.
// Neither engine syncs, so the figures compare work rather than the disk.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/store/scalar_key.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace index_build_bench {

using namespace dravino::engine::catalog;
using namespace dravino::engine::database;
using namespace dravino::bench;
using dravino::json::JsonValue;
using dravino::engine::store::Kind;
using dravino::testing::TempDir;

constexpr int64_t kRows = 1'000'000;

// A permutation of 0..kRows-1: 7919 is prime to kRows.
int64_t n_of(int64_t i) { return (i * 7919) % kRows; }
std::string t_of(int64_t i) { return fmt::format("row {} of the benchmark", i); }

// --- The engine.

struct Engine {
  TempDir dir;
  std::unique_ptr<Database> db = open_unsynced(dir.path());
  uint32_t collection = 0;
  int built = 0;

  Engine() {
    collection = must(db->create_collection("public", "rows", {{{"n", Kind::Int}, {"t", Kind::Text}}}), "create");
    for (int64_t i = 0; i < kRows; ++i) {
      must(db->put(collection, fmt::format("k{}", i), JsonValue{{"n", n_of(i)}, {"t", t_of(i)}}), "put");
      if (i % 20'000 == 19'999) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
  }

  static Engine& shared() {
    static Engine engine;
    return engine;
  }

  // Registers a new index and commits; the id.
  uint64_t register_index() { return add_scalar_index(*db, collection, fmt::format("by_n_{}", built++), "n"); }
};

void BM_EngineCreateIndex(benchmark::State& state) {
  Engine& engine = Engine::shared();
  for (auto _ : state) {
    must(engine.db->create_index(engine.collection, fmt::format("by_n_{}", engine.built++),
                                 IndexSpec{IndexSpec::Scalar{"n"}}),
         "create index");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_EngineBuildEntryByEntry(benchmark::State& state) {
  Engine& engine = Engine::shared();
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t index = engine.register_index();
    auto descriptor = must(engine.db->index_descriptor(index), "descriptor");
    const JsonValue first = n_of(0);
    const auto key = must(dravino::engine::store::ScalarKey::encode_value(Kind::Int, &first), "key");
    must(engine.db->put_index_entry(descriptor, dravino::engine::index::scalar::scalar_posting_key(index, key, 1), {}),
         "first posting");
    must(engine.db->commit(), "commit");
    state.ResumeTiming();
    must(engine.db->build_index(index, INDEX_BUILD_BATCH), "build");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// --- SQLite.

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();

  Sqlite() {
    exec(db, "CREATE TABLE rows (key TEXT PRIMARY KEY, n INTEGER, t TEXT)");
    Statement insert(db, "INSERT INTO rows VALUES (?, ?, ?)");
    exec(db, "BEGIN");
    for (int64_t i = 0; i < kRows; ++i) {
      insert.text(1, fmt::format("k{}", i));
      sqlite3_bind_int64(insert.get(), 2, n_of(i));
      insert.text(3, t_of(i));
      insert.run();
    }
    exec(db, "COMMIT");
  }

  static Sqlite& shared() {
    static Sqlite sqlite;
    return sqlite;
  }
};

void BM_SqliteCreateIndex(benchmark::State& state) {
  Sqlite& sqlite = Sqlite::shared();
  for (auto _ : state) {
    exec(sqlite.db, "CREATE INDEX by_n ON rows(n)");
    state.PauseTiming();
    exec(sqlite.db, "DROP INDEX by_n");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_EngineCreateIndex)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineBuildEntryByEntry)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCreateIndex)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace index_build_bench

// The drop of a large collection, side by side with SQLite 3: 1,000,000
// documents {n} under scrambled keys with one scalar index on n (in a tree
// of its own), dropped with begin_drop_collection and drop_collection, which
// commits after every step of at most 256 keys. SQLite drops a table of the
// same rows keyed by a TEXT PRIMARY KEY with an index on n, in WAL mode, in
// one DROP TABLE. Both commit without syncing. The figure is keys removed a
// second: the rows, the external keys (SQLite's primary-key index) and the
// index entries. DRAVINO_DROP_ROWS changes the number of rows.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "core/engine/database/database.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace collection_drop_bench {

using namespace dravino::bench;
using dravino::engine::database::Database;
using dravino::engine::catalog::DropMode;
using dravino::json::JsonValue;
using dravino::engine::store::Kind;
using dravino::testing::TempDir;

int64_t rows() {
  static const int64_t n = [] {
    const char* env = std::getenv("DRAVINO_DROP_ROWS");
    return env ? std::max<int64_t>(1, std::atoll(env)) : 1'000'000;
  }();
  return n;
}

// Each row leaves a row, a key mapping and an index entry.
int64_t keys_removed() { return 3 * rows(); }

struct Engine {
  TempDir dir;
  std::unique_ptr<Database> db = open_unsynced(dir.path());
  uint32_t collection = 0;

  Engine() {
    collection = must(db->create_collection("public", "docs", {{{"n", Kind::Int}}}), "create");
    add_scalar_index(*db, collection, "by_n", "n");
    for (int64_t i = 0; i < rows(); ++i) {
      must(db->put(collection, scrambled_key(i), JsonValue{{"n", i % 1000}}), "put");
      if (i % 500 == 499) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
  }
};

void BM_EngineDrop(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<Engine>();
    state.ResumeTiming();
    must(engine->db->begin_drop_collection(engine->collection, DropMode::Cascade), "begin");
    must(engine->db->drop_collection(engine->collection), "drop");
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * keys_removed());
}

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();

  Sqlite() {
    exec(db, "CREATE TABLE docs (key TEXT PRIMARY KEY, n INTEGER); CREATE INDEX by_n ON docs(n)");
    Statement insert(db, "INSERT INTO docs VALUES (?, ?)");
    exec(db, "BEGIN");
    for (int64_t i = 0; i < rows(); ++i) {
      insert.text(1, scrambled_key(i));
      sqlite3_bind_int64(insert.get(), 2, i % 1000);
      insert.run();
    }
    exec(db, "COMMIT");
  }
};

void BM_SqliteDropTable(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto sqlite = std::make_unique<Sqlite>();
    state.ResumeTiming();
    exec(sqlite->db, "DROP TABLE docs");
    state.PauseTiming();
    sqlite.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * keys_removed());
}

BENCHMARK(BM_EngineDrop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDropTable)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace collection_drop_bench

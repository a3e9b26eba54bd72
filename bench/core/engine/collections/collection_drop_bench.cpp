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
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/collections/database.h"
#include "core/engine/collections/database_open.h"

namespace {

namespace fs = std::filesystem;
using dravino::engine::collections::Database;
using dravino::engine::collections::DropMode;
using dravino::engine::collections::IndexRequest;
using dravino::engine::collections::open_database;
using dravino::engine::store::JsonValue;
using dravino::engine::store::Kind;
using namespace dravino::engine::store::pagewal;

int64_t rows() {
  static const int64_t n = [] {
    const char* env = std::getenv("DRAVINO_DROP_ROWS");
    return env ? std::max<int64_t>(1, std::atoll(env)) : 1'000'000;
  }();
  return n;
}

// Each row leaves a row, a key mapping and an index entry.
int64_t keys_removed() { return 3 * rows(); }

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "drop-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

template <typename T>
T must(dravino::engine::Result<T> r, const char* what) {
  if (!r) {
    fmt::print(stderr, "benchmark failed: {}: {}\n", what, r.error().display());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

std::string key_of(int64_t i) {
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  return fmt::format("key-{:016x}", x ^ (x >> 29));
}

struct Engine {
  TempDir dir;
  std::unique_ptr<Database> db;
  uint32_t collection = 0;

  Engine() {
    db = must(open_database(dir.path(), StoreConfig{DEFAULT_BUDGET_BYTES, IoMode::Buffered, SyncMode::Off}), "open");
    collection = must(db->create_collection("public", "docs", {{{"n", Kind::Int}}}), "create");
    IndexRequest request;
    request.collection = collection;
    request.name = "by_n";
    request.field = "n";
    request.kind = Kind::Int;
    request.per_index_tree = true;
    must(db->add_index(request), "index");
    for (int64_t i = 0; i < rows(); ++i) {
      must(db->put(collection, key_of(i), JsonValue{{"n", i % 1000}}), "put");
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

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    fmt::print(stderr, "benchmark failed: {}: {}\n", sql, error ? error : "");
    std::abort();
  }
}

struct Sqlite {
  TempDir dir;
  sqlite3* db = nullptr;

  Sqlite() {
    if (sqlite3_open((dir.path() / "db").c_str(), &db) != SQLITE_OK) std::abort();
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    exec(db, "CREATE TABLE docs (key TEXT PRIMARY KEY, n INTEGER); CREATE INDEX by_n ON docs(n)");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO docs VALUES (?, ?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
    exec(db, "BEGIN");
    for (int64_t i = 0; i < rows(); ++i) {
      const std::string key = key_of(i);
      sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, i % 1000);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    exec(db, "COMMIT");
    sqlite3_finalize(insert);
  }
  ~Sqlite() { sqlite3_close(db); }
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

}  // namespace

// A scalar index built over 1,000,000 existing rows, side by side with
// SQLite 3's CREATE INDEX over the same rows. The rows carry an Int `n`
// (a scrambled permutation of 0..999,999) and a short Text `t`; both
// engines index `n`.
//
// The engine builds on two paths: CREATE INDEX as it runs (the sort, one
// bulk-loaded step of 2.75 MB into the empty tree, the rest appended entry
// by entry, a commit per step), and the entry-by-entry path alone, which a
// build takes when the index's tree already has a committed root (here one
// posting of the first row, written before the build). Each measured
// iteration builds a new index; the rows are written once per process.
// Neither engine syncs, so the figures compare work rather than the disk.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/collections/database.h"
#include "core/engine/collections/database_open.h"
#include "core/engine/collections/scalar_postings.h"
#include "core/engine/store/scalar_key.h"

namespace {

namespace fs = std::filesystem;
using namespace dravino::engine::collections;
using dravino::engine::store::JsonValue;
using dravino::engine::store::Kind;
using namespace dravino::engine::store::pagewal;

constexpr int64_t kRows = 1'000'000;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "index-build-bench-XXXXXX").string();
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
    fmt::print(stderr, "benchmark setup failed: {}: {}\n", what, r.error().display());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// A permutation of 0..kRows-1: 7919 is prime to kRows.
int64_t n_of(int64_t i) { return (i * 7919) % kRows; }
std::string t_of(int64_t i) { return fmt::format("row {} of the benchmark", i); }

// --- The engine.

struct Engine {
  TempDir dir;
  std::unique_ptr<Database> db;
  uint32_t collection = 0;
  int built = 0;

  Engine() {
    db = must(open_database(dir.path(), StoreConfig{DEFAULT_BUDGET_BYTES, IoMode::Buffered, SyncMode::Off}), "open");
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
  uint64_t register_index() {
    IndexRequest request;
    request.collection = collection;
    request.name = fmt::format("by_n_{}", built++);
    request.field = "n";
    request.kind = Kind::Int;
    request.per_index_tree = true;
    return must(db->add_index(request), "register");
  }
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
    must(engine.db->put_index_entry(descriptor, scalar_posting_key(index, key, 1), {}), "first posting");
    must(engine.db->commit(), "commit");
    state.ResumeTiming();
    must(engine.db->build_index(index, INDEX_BUILD_BATCH), "build");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// --- SQLite.

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    fmt::print(stderr, "benchmark setup failed: {}: {}\n", sql, error ? error : "");
    std::abort();
  }
}

struct Sqlite {
  TempDir dir;
  sqlite3* db = nullptr;

  Sqlite() {
    if (sqlite3_open((dir.path() / "db").c_str(), &db) != SQLITE_OK) std::abort();
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    exec(db, "CREATE TABLE rows (key TEXT PRIMARY KEY, n INTEGER, t TEXT)");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
    exec(db, "BEGIN");
    for (int64_t i = 0; i < kRows; ++i) {
      const std::string key = fmt::format("k{}", i);
      const std::string t = t_of(i);
      sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, n_of(i));
      sqlite3_bind_text(insert, 3, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    exec(db, "COMMIT");
    sqlite3_finalize(insert);
  }
  ~Sqlite() { sqlite3_close(db); }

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

}  // namespace

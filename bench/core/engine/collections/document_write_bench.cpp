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
using dravino::engine::collections::IndexExpression;
using dravino::engine::collections::IndexRequest;
using dravino::engine::collections::open_database;
using dravino::engine::store::JsonValue;
using dravino::engine::store::Kind;
using namespace dravino::engine::store::pagewal;

// This is both the number of documents one write_all writes and the item count per iteration, so
// the reported rate is documents a second.
constexpr int64_t kRows = 10'000;

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a mutable string, and
    // path_ can only be taken from it after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "writes-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Unwraps a result or ends the process, so a failed step can never be reported as a fast one. For
// a void result the return below is discarded at compile time and the function just falls off its
// end.
template <typename T>
T must(dravino::engine::Result<T> r, const char* what) {
  if (!r) {
    fmt::print(stderr, "benchmark setup failed: {}: {}\n", what, r.error().display());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Keys in a scrambled order, as application keys arrive.
std::string key_of(int64_t i) {
  // Multiplying by an odd constant and xoring with a right shift can both be undone in 64 bits, so
  // distinct i give distinct keys. The same i gives the same key in each round, which is what
  // turns a second write_all into a replacement. For example, i = 1 gives key-9e3779bd8ef1b1de.
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  return fmt::format("key-{:016x}", x ^ (x >> 29));
}

struct Row {
  int64_t n;
  std::string t;
  std::string u;
};

// For i = 3 and round = 2, n is (21 + 2) % 1000 = 23 and t is "Name 3 Of Round 2". Each value of n
// is shared by ten of the 10,000 rows, while u carries both i and round. A unique index on u
// therefore accepts a round even while rows of the round before are still in place. All three
// fields change from one round to the next, so a replacement has to move the entries of all three
// indexes.
Row row_of(int64_t i, int64_t round) {
  return {(i * 7 + round) % 1000, fmt::format("Name {} Of Round {}", i, round),
          fmt::format("user{}.{}@example.com", i, round)};
}

// --- The engine.

struct Engine {
  // Declared before db because members are destroyed in reverse order: the database goes first,
  // and only then is its directory removed.
  TempDir dir;
  std::unique_ptr<Database> db;
  uint32_t collection = 0;

  // The indexes are registered while the collection is still empty, so their entries come from the
  // puts themselves and their upkeep falls inside the timed writes.
  explicit Engine(bool indexes) {
    db = must(open_database(dir.path(), StoreConfig{DEFAULT_BUDGET_BYTES, IoMode::Buffered, SyncMode::Off}), "open");
    collection = must(
        db->create_collection("public", "docs", {{{"n", Kind::Int}, {"t", Kind::Text}, {"u", Kind::Text}}}), "create");
    if (indexes) {
      auto add = [&](const char* name, const char* field, Kind kind, bool unique,
                     std::optional<IndexExpression> expression, uint64_t features) {
        IndexRequest request;
        request.collection = collection;
        request.name = name;
        request.field = field;
        request.kind = kind;
        request.unique = unique;
        request.per_index_tree = true;
        request.expression = std::move(expression);
        request.features = features;
        must(db->add_index(request), "index");
      };
      add("by_u", "u", Kind::Text, true, std::nullopt, 0);
      // Only the index over an expression passes a feature bit; the two over bare fields pass 0
      // and no expression.
      add("by_lower_t", "t", Kind::Text, false, IndexExpression::lower(),
          dravino::engine::collections::FEATURE_EXPRESSION_INDEX);
      add("by_n", "n", Kind::Int, false, std::nullopt, 0);
    }
    must(db->commit(), "commit");
  }

  // One commit closes all kRows puts, matching the BEGIN and COMMIT around SQLite's loop. The
  // first call on a fresh collection inserts, and later calls meet the same keys and replace.
  void write_all(int64_t round) {
    for (int64_t i = 0; i < kRows; ++i) {
      const Row r = row_of(i, round);
      must(db->put(collection, key_of(i), JsonValue{{"n", r.n}, {"t", r.t}, {"u", r.u}}), "put");
    }
    must(db->commit(), "commit");
  }
};

// Each iteration needs a new engine, since a second write_all on the same one would measure
// replacement instead of insertion.
void BM_EnginePut(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<Engine>(state.range(0) != 0);
    state.ResumeTiming();
    engine->write_all(0);
    state.PauseTiming();
    // Destroyed while the clock is stopped, so closing the database and deleting its files are not
    // counted.
    engine.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The first fill runs before the loop and is not timed. The engine is kept across iterations, so
// each one replaces the documents the previous one left.
void BM_EngineReplace(benchmark::State& state) {
  Engine engine(state.range(0) != 0);
  engine.write_all(0);
  int64_t round = 0;
  // The increment comes before the call: round 0 is the untimed fill, so the first timed round is
  // 1 and no round rewrites the values already stored.
  for (auto _ : state) engine.write_all(++round);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// --- SQLite.

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  // sqlite3_exec runs all the statements of a semicolon-separated string in turn, which is why
  // callers can pass several at once.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    fmt::print(stderr, "benchmark setup failed: {}: {}\n", sql, error ? error : "");
    std::abort();
  }
}

struct Sqlite {
  TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;

  // The verb decides what happens when a key exists already. With plain INSERT a second write_all
  // would break the primary key and abort, so replacing needs "INSERT OR REPLACE".
  Sqlite(bool indexes, const char* verb) {
    if (sqlite3_open((dir.path() / "db").c_str(), &db) != SQLITE_OK) std::abort();
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    exec(db, "CREATE TABLE docs (key TEXT PRIMARY KEY, n INTEGER, t TEXT, u TEXT)");
    if (indexes) {
      exec(db, "CREATE UNIQUE INDEX by_u ON docs(u); CREATE INDEX by_lower_t ON docs(lower(t)); "
               "CREATE INDEX by_n ON docs(n)");
    }
    // The verb is formatted into the text because a bound parameter can stand only for a value,
    // not for SQL keywords.
    const auto sql = fmt::format("{} INTO docs VALUES (?, ?, ?, ?)", verb);
    // Prepared after the table exists, as SQLite resolves docs here, and then reused for every
    // row, so parsing is not part of the timed writes.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) std::abort();
  }
  ~Sqlite() {
    // The statement must be finalized first: sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }

  void write_all(int64_t round) {
    // Without an explicit transaction SQLite would commit after each row.
    exec(db, "BEGIN");
    for (int64_t i = 0; i < kRows; ++i) {
      const Row r = row_of(i, round);
      const std::string key = key_of(i);
      sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, r.n);
      sqlite3_bind_text(insert, 3, r.t.data(), static_cast<int>(r.t.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, r.u.data(), static_cast<int>(r.u.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // A stepped statement has to be reset before new values can be bound to it for the next row.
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

// The fill uses the same replacing statement, which simply inserts while the table is empty. Later
// rounds collide on the key alone, because u never equals that of another row.
void BM_SqliteReplace(benchmark::State& state) {
  Sqlite sqlite(state.range(0) != 0, "INSERT OR REPLACE");
  sqlite.write_all(0);
  int64_t round = 0;
  for (auto _ : state) sqlite.write_all(++round);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Arg(0) runs without the secondary indexes and Arg(1) with them; the benchmarks read the value
// through state.range(0).
BENCHMARK(BM_EnginePut)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineReplace)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteReplace)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

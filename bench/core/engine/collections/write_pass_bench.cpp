// The UPDATE and DELETE pass over every row of a 10,000-row collection,
// side by side with SQLite 3 running the same statements: UPDATE ... SET
// n = n + 1, and DELETE of every row (with a WHERE that matches them all,
// so that SQLite walks the rows rather than truncating the table). The
// engine's pass walks the collection in entity order, 256 candidates a
// page, with the increment as a row expression. Both run without and with
// three scalar indexes (a unique one, one over lower(t), a plain one over
// n, which the update moves); both commit without syncing.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/collections/database.h"
#include "core/engine/collections/database_open.h"
#include "support/temp_dir.h"

namespace {

using dravino::engine::Result;
using dravino::engine::collections::check_patch;
using dravino::engine::collections::Database;
using dravino::engine::collections::IndexExpression;
using dravino::engine::collections::IndexRequest;
using dravino::engine::collections::open_database;
using dravino::engine::collections::PatchEntry;
using dravino::engine::collections::PatchValue;
using dravino::engine::collections::SetEvaluator;
using dravino::engine::collections::WriteKind;
using dravino::engine::collections::WritePass;
using dravino::engine::store::JsonValue;
using dravino::engine::store::Kind;
using dravino::testing::TempDir;
using namespace dravino::engine::store::pagewal;

// Besides sizing the collection, this is the row count each pass must report; both sides abort on
// any other number.
constexpr int64_t kRows = 10'000;

// Ends the process on an error, so no figure is printed for a pass that failed. For a void result
// the return is compiled out.
template <typename T>
T must(Result<T> r, const char* what) {
  if (!r) {
    fmt::print(stderr, "benchmark failed: {}: {}\n", what, r.error().display());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

std::string key_of(int64_t i) {
  // Both steps can be undone in 64 bits, so no two rows share a key, and a refill after a delete
  // recreates exactly the same keys.
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  return fmt::format("key-{:016x}", x ^ (x >> 29));
}

// The name and the mail depend on i alone. The update leaves them as they are, so of the three
// indexed fields only n changes.
std::string name_of(int64_t i) { return fmt::format("Name {}", i); }
std::string mail_of(int64_t i) { return fmt::format("user{}@example.com", i); }

// --- The engine.

class Increment final : public SetEvaluator {
 public:
  // Reads n from the row it is given and keeps no state, so one instance can serve all rows and
  // all passes. A row with n = 41 yields 42.
  Result<JsonValue> evaluate(const JsonValue& row) override { return row.at("n").get<int64_t>() + 1; }
};

struct Engine {
  // Comes before db so that it is destroyed after it, and the files outlive the open database.
  TempDir dir;
  std::unique_ptr<Database> db;
  uint32_t collection = 0;

  // Registers the indexes before the first row is put, so the puts of fill create their entries
  // and no separate index build is needed.
  explicit Engine(bool indexes) {
    db = must(open_database(dir.path(), StoreConfig{DEFAULT_BUDGET_BYTES, IoMode::Buffered, SyncMode::Off}), "open");
    collection = must(
        db->create_collection("public", "docs", {{{"n", Kind::Int}, {"t", Kind::Text}, {"u", Kind::Text}}}), "create");
    if (indexes) {
      // Each index gets a tree of its own. The expression and its feature bit go together: the two
      // plain indexes pass neither.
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
      add("by_lower_t", "t", Kind::Text, false, IndexExpression::lower(),
          dravino::engine::collections::FEATURE_EXPRESSION_INDEX);
      add("by_n", "n", Kind::Int, false, std::nullopt, 0);
    }
    fill();
  }

  // Serves both the first load and the reload after a delete. It sets n back to i, and since u
  // repeats the earlier values, the old rows must be gone before a reload with the unique index.
  void fill() {
    for (int64_t i = 0; i < kRows; ++i) {
      must(db->put(collection, key_of(i), JsonValue{{"n", i}, {"t", name_of(i)}, {"u", mail_of(i)}}), "put");
    }
    must(db->commit(), "commit");
  }

  // Runs one write over the whole collection and commits it, so the commit is part of the measured
  // time. The patch is only a view, so the caller's entries must stay alive for the call; a delete
  // passes an empty one.
  void pass(WriteKind kind, std::span<const PatchEntry> patch) {
    const WritePass request{nullptr, {}, collection, kind, false, patch, std::nullopt, {}};
    // A pass that wrote fewer or more rows than the collection holds would give a meaningless
    // time, so it stops the run instead.
    if (must(db->update(request), "pass").rows_written != static_cast<uint64_t>(kRows)) std::abort();
    must(db->commit(), "commit");
  }
};

void BM_EngineUpdate(benchmark::State& state) {
  Engine engine(state.range(0) != 0);
  std::vector<PatchEntry> patch;
  // The patch is prepared once outside the loop, so the timing covers applying it and not checking
  // it.
  must(check_patch(patch, "n", PatchValue::computed(std::make_shared<Increment>())), "patch");
  // No reload is needed between iterations: the row count stays the same and n just keeps growing.
  // After k passes row i holds i + k.
  for (auto _ : state) engine.pass(WriteKind::Update, patch);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_EngineDelete(benchmark::State& state) {
  Engine engine(state.range(0) != 0);
  for (auto _ : state) {
    engine.pass(WriteKind::Delete, {});
    state.PauseTiming();
    // Puts the rows back with the clock stopped. Without this the next iteration would find an
    // empty collection, and the row count check in pass would abort.
    engine.fill();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// --- SQLite.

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

  // Mirrors the engine's setup: the indexes exist before fill, so the inserts maintain them row by
  // row.
  explicit Sqlite(bool indexes) {
    if (sqlite3_open((dir.path() / "db").c_str(), &db) != SQLITE_OK) std::abort();
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    exec(db, "CREATE TABLE docs (key TEXT PRIMARY KEY, n INTEGER, t TEXT, u TEXT)");
    if (indexes) {
      exec(db, "CREATE UNIQUE INDEX by_u ON docs(u); CREATE INDEX by_lower_t ON docs(lower(t)); "
               "CREATE INDEX by_n ON docs(n)");
    }
    fill();
  }
  ~Sqlite() { sqlite3_close(db); }

  // The statement is prepared and finalized within the call, so none is left open when the
  // destructor closes the connection.
  void fill() {
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO docs VALUES (?, ?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK) {
      std::abort();
    }
    // One transaction for the whole load; otherwise SQLite would commit every row separately.
    exec(db, "BEGIN");
    for (int64_t i = 0; i < kRows; ++i) {
      const std::string key = key_of(i), t = name_of(i), u = mail_of(i);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
      // depend on the lifetime of these loop-local strings.
      sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, i);
      sqlite3_bind_text(insert, 3, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // Makes the statement ready to be bound and stepped again for the next row.
      sqlite3_reset(insert);
    }
    exec(db, "COMMIT");
    sqlite3_finalize(insert);
  }

  // The counterpart of the engine's pass: one statement, a check of its row count and a commit.
  // sqlite3_exec also parses the SQL each time, so that small cost is timed too.
  void statement(const char* sql) {
    exec(db, "BEGIN");
    exec(db, sql);
    // sqlite3_changes reports the rows of the latest completed INSERT, UPDATE or DELETE, so it is
    // read straight after the statement it checks.
    if (sqlite3_changes(db) != kRows) std::abort();
    exec(db, "COMMIT");
  }
};

void BM_SqliteUpdate(benchmark::State& state) {
  Sqlite sqlite(state.range(0) != 0);
  // Each iteration adds one more to n over the same rows, as on the engine's side, so the table
  // needs no reload.
  for (auto _ : state) sqlite.statement("UPDATE docs SET n = n + 1");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteDelete(benchmark::State& state) {
  Sqlite sqlite(state.range(0) != 0);
  for (auto _ : state) {
    // fill gives n the values 0 to 9,999, so the condition holds for every row and the count check
    // expects all of them.
    sqlite.statement("DELETE FROM docs WHERE n >= 0");
    state.PauseTiming();
    // The reload is not timed, but it has to happen in each iteration, since a DELETE on an empty
    // table would report 0 changes and abort.
    sqlite.fill();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The argument is a flag read through state.range(0): 0 runs without secondary indexes, 1 with all
// three. Each engine benchmark is followed by its SQLite counterpart, so the pairs print next to
// each other.
BENCHMARK(BM_EngineUpdate)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdate)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDelete)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDelete)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

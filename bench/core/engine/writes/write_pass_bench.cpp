// The UPDATE and DELETE pass over every row of a 10,000-row collection,
// side by side with SQLite 3 running the same statements: UPDATE ... SET
// n = n + 1, and DELETE of every row (with a WHERE that matches them all,
// so that SQLite walks the rows rather than truncating the table). The
// engine's pass walks the collection in entity order, 256 candidates a
// page, with the increment as a row expression. Both run without and with
// three scalar indexes (a unique one, one over lower(t), a plain one over
// n, which the update moves); both commit without syncing.
#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <variant>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "core/engine/writes/write_pass.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace write_pass_bench {

using namespace dravino::bench;
using dravino::engine::Result;
using dravino::engine::writes::check_patch;
using dravino::engine::database::Database;
using dravino::engine::store::ScalarField;
using dravino::engine::writes::PatchEntry;
using dravino::engine::writes::PatchValue;
using dravino::engine::writes::SetEvaluator;
using dravino::engine::writes::WriteKind;
using dravino::engine::writes::WritePass;
using dravino::json::JsonValue;
using dravino::testing::TempDir;

constexpr int64_t kRows = 10'000;

std::string name_of(int64_t i) { return fmt::format("Name {}", i); }
std::string mail_of(int64_t i) { return fmt::format("user{}@example.com", i); }

// --- The engine.

class Increment final : public SetEvaluator {
 public:
  Result<JsonValue> evaluate(const JsonValue& row) override { return row.at("n").get<int64_t>() + 1; }
  std::optional<std::span<const std::string>> reads() const override { return columns_; }
  std::optional<Result<JsonValue>> evaluate_fields(std::span<const ScalarField> fields,
                                                   std::span<const uint32_t> slots) override {
    return std::get<int64_t>(fields[slots[0]]) + 1;
  }

 private:
  std::array<std::string, 1> columns_{"n"};
};

struct Engine {
  TempDir dir;
  std::unique_ptr<Database> db = open_unsynced(dir.path());
  uint32_t collection;

  explicit Engine(bool indexes) : collection(create_docs(*db, indexes)) { fill(); }

  void fill() {
    for (int64_t i = 0; i < kRows; ++i) {
      must(db->put(collection, scrambled_key(i), JsonValue{{"n", i}, {"t", name_of(i)}, {"u", mail_of(i)}}), "put");
    }
    must(db->commit(), "commit");
  }

  void pass(WriteKind kind, std::span<const PatchEntry> patch) {
    const dravino::engine::query::plan::QueryCandidatePlanner every_row{};
    const WritePass request{&every_row, {}, collection, kind, false, patch, std::nullopt, {}};
    if (must(db->update(request), "pass").rows_written != static_cast<uint64_t>(kRows)) std::abort();
    must(db->commit(), "commit");
  }
};

void BM_EngineUpdate(benchmark::State& state) {
  Engine engine(state.range(0) != 0);
  std::vector<PatchEntry> patch;
  must(check_patch(patch, "n", PatchValue::computed(std::make_shared<Increment>())), "patch");
  for (auto _ : state) engine.pass(WriteKind::Update, patch);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_EngineDelete(benchmark::State& state) {
  Engine engine(state.range(0) != 0);
  for (auto _ : state) {
    engine.pass(WriteKind::Delete, {});
    state.PauseTiming();
    engine.fill();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// --- SQLite.

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();

  explicit Sqlite(bool indexes) {
    create_docs(db, indexes);
    fill();
  }

  void fill() {
    Statement insert(db, "INSERT INTO docs VALUES (?, ?, ?, ?)");
    exec(db, "BEGIN");
    for (int64_t i = 0; i < kRows; ++i) {
      insert.text(1, scrambled_key(i));
      sqlite3_bind_int64(insert.get(), 2, i);
      insert.text(3, name_of(i));
      insert.text(4, mail_of(i));
      insert.run();
    }
    exec(db, "COMMIT");
  }

  void statement(const char* sql) {
    exec(db, "BEGIN");
    exec(db, sql);
    if (sqlite3_changes(db) != kRows) std::abort();
    exec(db, "COMMIT");
  }
};

void BM_SqliteUpdate(benchmark::State& state) {
  Sqlite sqlite(state.range(0) != 0);
  for (auto _ : state) sqlite.statement("UPDATE docs SET n = n + 1");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteDelete(benchmark::State& state) {
  Sqlite sqlite(state.range(0) != 0);
  for (auto _ : state) {
    sqlite.statement("DELETE FROM docs WHERE n >= 0");
    state.PauseTiming();
    sqlite.fill();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_EngineUpdate)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdate)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDelete)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDelete)->ArgName("indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace write_pass_bench

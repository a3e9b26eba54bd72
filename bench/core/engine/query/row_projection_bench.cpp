// Reading and projecting stored rows, side by side with SQLite 3 reading the
// same documents by rowid with json_extract of the same members: three of
// ten fields projected from every one of 100,000 rows walked in entity
// order, and a row batch of 4,096 candidates in sequence order and at
// random. Run with --benchmark_repetitions=3 for the medians.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/query/projection.h"
#include "core/engine/query/row_batch.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/store/dense_row.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace row_projection_bench {

using namespace dravino::bench;
using namespace dravino::engine;
using dravino::JsonValue;
using dravino::testing::TempDir;

// Both stores must hold ids 1 to kRows without gaps: the benchmarks read every one of them, and a
// missing row aborts the run.
constexpr uint64_t kRows = 100'000;
constexpr size_t kBatch = 4096;
// One field of each kind that document() writes: c1 is text (1 % 3 = 1), c5 a real (5 % 3 = 2) and
// c9 an integer (9 % 3 = 0).
const std::vector<std::string> kNames = {"c1", "c5", "c9"};

// The value depends on i alone, so both stores load identical documents. For i = 2, c0 is 62, c1
// is "value 2 of column 1" and c3 is 65. The c % 3 choice must stay in step with the column kinds
// declared in Engine().
JsonValue document(uint64_t i) {
  JsonValue doc = JsonValue::object();
  for (int c = 0; c < 10; ++c) {
    const std::string name = fmt::format("c{}", c);
    if (c % 3 == 0) {
      doc[name] = static_cast<int64_t>(i * 31 + c);
    } else if (c % 3 == 1) {
      doc[name] = fmt::format("value {} of column {}", i, c);
    } else {
      doc[name] = static_cast<double>(i) / (c + 1);
    }
  }
  return doc;
}

// The sequences of one batch: consecutive from a point, or spread at random.
std::vector<uint64_t> batch_sequences(bool random) {
  std::vector<uint64_t> sequences(kBatch);
  std::mt19937_64 rng(7);
  // The fixed seed gives both batch benchmarks the same sequences. Random ones fall in 1 to
  // 100,000 and may repeat; consecutive ones run from 1000 to 5095, so kRows must not drop below
  // that.
  for (size_t i = 0; i < kBatch; ++i) sequences[i] = random ? 1 + rng() % kRows : 1000 + i;
  return sequences;
}

// Loads the rows once and keeps them for all engine benchmarks. The database lives inside dir, so
// dir is declared first and outlives it.
struct Engine {
  TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = 0;
  std::shared_ptr<const store::Layout> layout;

  Engine() {
    std::vector<store::Column> columns;
    for (int c = 0; c < 10; ++c) {
      columns.push_back({fmt::format("c{}", c), c % 3 == 0 ? store::Kind::Int
                                                : c % 3 == 1 ? store::Kind::Text
                                                             : store::Kind::Real});
    }
    collection = must(db->create_collection("public", "rows", {columns}), "create");
    for (uint64_t i = 0; i < kRows; ++i) must(db->put(collection, fmt::format("key{}", i), document(i)), "put");
    must(db->commit(), "commit");
    // The layout is taken from the stored header of sequence 1 and then used to project every row,
    // which works because all documents have the same ten fields.
    auto row = must(db->store().get(catalog::row_key(collection, 1)), "read");
    must(row.has_value(), "first row");
    layout = must(db->layout(must(store::read_row_header(*row), "header")), "layout");
  }
};

Engine& engine() {
  // Built on the first call. The benchmarks call this before their timed loop, so loading is not
  // measured.
  static Engine e;
  return e;
}

void BM_EngineProjectThree(benchmark::State& state) {
  Engine& e = engine();
  // The plan and the field vector outlive the iterations, and clear() keeps the vector's capacity,
  // so its buffer is not allocated again for each row. The meter and reader are made anew for each
  // pass.
  query::ProjectionPlan plan;
  std::vector<query::ProjectedField> fields;
  for (auto _ : state) {
    run::BudgetMeter meter(run::QueryBudget{});
    query::RowReader reader(*e.db);
    reader.set_cursor_mode(true);
    for (uint64_t s = 1; s <= kRows; ++s) {
      auto row = must(query::read_entity_row(reader, s, e.collection), "read");
      fields.clear();
      must(query::build_projected_row(*e.db, s, e.collection, *e.layout, *row, kNames, plan, fields, meter),
           "project");
      benchmark::DoNotOptimize(fields.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_EngineRowBatch(benchmark::State& state) {
  Engine& e = engine();
  const auto sequences = batch_sequences(state.range(0) != 0);
  // Accepts every candidate, so the test rejects none and all kBatch rows count as items.
  const query::RowTest pass_all = [](const query::DriverCandidate&, std::span<const uint8_t>,
                                     run::BudgetMeter&) -> run::QueryResult<bool> { return true; };
  query::RowReader reader(*e.db);
  query::RowReadOrder order;
  std::vector<query::DriverCandidate> batch(kBatch);
  for (auto _ : state) {
    // The batch is reused, so each iteration sets the entities again and drops the rows left by
    // the previous one. This small cost is part of the measured time.
    for (size_t i = 0; i < kBatch; ++i) {
      batch[i].entity = {sequences[i], {e.collection}};
      batch[i].row.reset();
    }
    run::BudgetMeter meter(run::QueryBudget{});
    must(query::fill_row_batch(reader, pass_all, false, batch, order, meter), "batch");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();
  // Held by pointer because it can be prepared only once the table exists. Declared last, it is
  // destroyed before the connection it belongs to.
  std::unique_ptr<Statement> select;

  Sqlite() {
    exec(db, "CREATE TABLE docs (id INTEGER PRIMARY KEY, doc TEXT)");
    Statement insert(db, "INSERT INTO docs VALUES (?, ?)");
    // One transaction spans the load; otherwise each insert would commit on its own.
    exec(db, "BEGIN");
    for (uint64_t i = 0; i < kRows; ++i) {
      // Rowids start at 1 to line up with the engine's sequences: document(0) is id 1.
      sqlite3_bind_int64(insert.get(), 1, static_cast<int64_t>(i + 1));
      insert.text(2, dravino::json::render_json(document(i)));
      insert.run();
    }
    exec(db, "COMMIT");
    select = std::make_unique<Statement>(
        db, "SELECT json_extract(doc, '$.c1'), json_extract(doc, '$.c5'), json_extract(doc, '$.c9') "
            "FROM docs WHERE id = ?");
  }

  void read(uint64_t id) {
    sqlite3_stmt* s = select->get();
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(id));
    if (sqlite3_step(s) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
    benchmark::DoNotOptimize(sqlite3_column_double(s, 2));
    // The reset comes after the columns are read, since it invalidates their text pointers, and
    // before the next call, since SQLite refuses to bind to a statement that is still stepping.
    sqlite3_reset(s);
  }
};

Sqlite& sqlite() {
  static Sqlite s;
  return s;
}

void BM_SqliteProjectThree(benchmark::State& state) {
  Sqlite& s = sqlite();
  for (auto _ : state) {
    for (uint64_t id = 1; id <= kRows; ++id) s.read(id);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteRowBatch(benchmark::State& state) {
  Sqlite& s = sqlite();
  auto sequences = batch_sequences(state.range(0) != 0);
  // Sorted once, outside the timed loop. Repeated ids stay in and are read again, so the item
  // count remains kBatch.
  std::ranges::sort(sequences);  // as the batch reads them
  for (auto _ : state) {
    for (uint64_t id : sequences) s.read(id);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Times are per pass over all rows: 100 ms would mean 1 microsecond per row.
BENCHMARK(BM_EngineProjectThree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteProjectThree)->Unit(benchmark::kMillisecond);
// Argument 0 reads the consecutive batch and 1 the random one; each time covers 4,096 reads.
BENCHMARK(BM_EngineRowBatch)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRowBatch)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace row_projection_bench

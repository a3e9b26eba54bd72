// Collecting the members of a scalar range over 1,000,000 postings, beside
// SQLite 3 collecting the rowids of the same index range (SELECT rowid FROM t
// WHERE x BETWEEN ? AND ?). Both hold one Int per entity, a scrambled
// permutation of 0..999,999, in an index of its own; the ranges cover every
// value and a tenth of them. The engine's whole range ends as a bitmap, the
// tenth too (100,000 members pass the list bound of 15,625); SQLite's rowids
// go into a vector. Neither syncs. Compare the medians of the pairs.
#include <sqlite3.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/engine/database/database.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/membership/range_members.h"
#include "core/engine/store/scalar_key.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace membership_bench {

using namespace dravino::engine;
using namespace dravino::bench;
using dravino::json::JsonValue;
using store::Kind;

constexpr int64_t kEntities = 1'000'000;

// A permutation of 0..kEntities-1: 7919 is prime to kEntities.
int64_t x_of(int64_t sequence) { return ((sequence - 1) * 7919) % kEntities; }
// Its inverse: 7919 * 17,679 = 1 (mod 1,000,000).
int64_t sequence_of(int64_t x) { return (x * 17'679) % kEntities + 1; }

std::vector<uint8_t> int_key(int64_t v) {
  const JsonValue value(v);
  return must(store::ScalarKey::encode_value(Kind::Int, &value), "key");
}

// The postings alone: the producer reads nothing else but the span.
struct Engine {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "t", {{{"x", Kind::Int}}}), "create");
  uint64_t index = add_scalar_index(*db, collection, "by_x", "x");
  catalog::IndexDescriptor descriptor;

  Engine() {
    descriptor = must(db->index_descriptor(index), "descriptor");
    for (int64_t i = 0; i < kEntities; ++i) must(db->allocate_entity_sequence(collection), "sequence");
    // In key order: value v is held by the entity whose x_of is v.
    for (int64_t v = 0; v < kEntities; ++v) {
      const uint64_t sequence = static_cast<uint64_t>(sequence_of(v));
      must(db->put_index_entry(descriptor, index::scalar::scalar_posting_key(index, int_key(v), sequence), {}),
           "posting");
      if (v % 50'000 == 49'999) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
    descriptor = must(db->index_descriptor(index), "descriptor");
  }

  static Engine& shared() {
    static Engine engine;
    return engine;
  }
};

void BM_EngineScalarRangeMembers(benchmark::State& state) {
  Engine& engine = Engine::shared();
  const auto range = query::ScalarKeyRange::from_bounds(query::KeyBound::included(int_key(0)),
                                                        query::KeyBound::included(int_key(state.range(0) - 1)));
  for (auto _ : state) {
    run::BudgetMeter meter(run::QueryBudget{});
    auto set = query::membership::collect_scalar_range_members(*engine.db, engine.descriptor, range, meter,
                                                               run::BudgetMeter::Step::Deadline);
    if (!set || set->byte_size() == 0) std::abort();
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();

  Sqlite() {
    exec(db, "CREATE TABLE t (x INTEGER)");
    exec(db, "CREATE INDEX by_x ON t(x)");
    Statement insert(db, "INSERT INTO t (rowid, x) VALUES (?, ?)");
    exec(db, "BEGIN");
    for (int64_t i = 0; i < kEntities; ++i) {
      sqlite3_bind_int64(insert.get(), 1, i + 1);
      sqlite3_bind_int64(insert.get(), 2, x_of(i + 1));
      insert.run();
    }
    exec(db, "COMMIT");
  }

  static Sqlite& shared() {
    static Sqlite sqlite;
    return sqlite;
  }
};

void BM_SqliteRowidRange(benchmark::State& state) {
  Sqlite& sqlite = Sqlite::shared();
  Statement select(sqlite.db, "SELECT rowid FROM t WHERE x BETWEEN ? AND ?");
  for (auto _ : state) {
    std::vector<int64_t> rowids;
    sqlite3_bind_int64(select.get(), 1, 0);
    sqlite3_bind_int64(select.get(), 2, state.range(0) - 1);
    while (sqlite3_step(select.get()) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(select.get(), 0));
    sqlite3_reset(select.get());
    if (rowids.size() != static_cast<size_t>(state.range(0))) std::abort();
    benchmark::DoNotOptimize(rowids);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_EngineScalarRangeMembers)->Arg(kEntities)->Arg(kEntities / 10)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRowidRange)->Arg(kEntities)->Arg(kEntities / 10)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace membership_bench

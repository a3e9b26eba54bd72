// build_rows of db_tables and db_columns, and of the PostgreSQL faces
// pg_class, pg_attribute and information_schema.columns, over 10, 1,000 and
// 10,000 collections of five fields with two indexes each, beside SQLite
// reading the same facts from its own schema (sqlite_schema with
// pragma_table_info and pragma_index_list) over as many tables: compare each
// pair at the same count for the ratio. Then db_edges over 10,000 to
// 1,000,000 edges of 10 shapes (ten edge types from one collection into
// another, 100 source rows): the walk takes one edge per run of edges that
// share a source row, type and destination collection, so its time stays
// near constant while the edges grow a hundredfold.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/catalog/catalog_relation.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace catalog_rows_bench {

using dravino::bench::must;
using dravino::engine::database::CollectionDefinition;
using dravino::engine::database::Database;
using dravino::engine::database::IndexSpec;
using dravino::engine::store::Kind;
using dravino::lang::catalog::CatalogRelation;

struct Opened {
  dravino::testing::TempDir dir;
  std::unique_ptr<Database> db;
};

// One database per collection count, kept for the program's life.
Database& with_collections(int64_t count) {
  static std::map<int64_t, std::unique_ptr<Opened>> made;
  auto& slot = made[count];
  if (!slot) {
    slot = std::make_unique<Opened>();
    slot->db = dravino::bench::open_unsynced(slot->dir.path());
    const CollectionDefinition five{
        {{"f1", Kind::Int}, {"f2", Kind::Text}, {"f3", Kind::Real}, {"f4", Kind::Text}, {"f5", Kind::Int}}};
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t id = must(slot->db->create_collection("public", fmt::format("t{}", i), five), "create");
      must(slot->db->create_index(id, fmt::format("t{}_f1", i), IndexSpec{IndexSpec::Scalar{"f1"}}), "index");
      must(slot->db->create_index(id, fmt::format("t{}_f2", i), IndexSpec{IndexSpec::Lower{"f2"}}), "index");
      if (i % 50 == 49) must(slot->db->commit(), "commit");
    }
    must(slot->db->commit(), "commit");
  }
  return *slot->db;
}

sqlite3* sqlite_with_tables(int64_t count) {
  static std::map<int64_t, std::unique_ptr<dravino::bench::SqliteFile>> made;
  auto& slot = made[count];
  if (!slot) {
    slot = std::make_unique<dravino::bench::SqliteFile>("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    std::string schema = "BEGIN;";
    for (int64_t i = 0; i < count; ++i) {
      schema += fmt::format(
          "CREATE TABLE t{0} (key TEXT PRIMARY KEY, f1 INTEGER, f2 TEXT, f3 REAL, f4 TEXT, f5 INTEGER);"
          "CREATE INDEX t{0}_f1 ON t{0} (f1); CREATE INDEX t{0}_f2 ON t{0} (lower(f2));",
          i);
    }
    dravino::bench::exec(slot->db(), schema + "COMMIT;");
  }
  return slot->db();
}

void BM_CatalogRows(benchmark::State& state, const char* relation_name) {
  Database& db = with_collections(state.range(0));
  const CatalogRelation& relation = *CatalogRelation::lookup(relation_name);
  size_t rows = 0;
  for (auto _ : state) {
    auto built = relation.build_rows(db);
    if (!built) state.SkipWithError(built.error().display().c_str());
    rows = built->rows.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_SqliteSchemaRows(benchmark::State& state, const char* query) {
  sqlite3* db = sqlite_with_tables(state.range(0));
  dravino::bench::Statement statement(db, query);
  size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement.get()); ++c) {
        benchmark::DoNotOptimize(sqlite3_column_text(statement.get(), c));
      }
      ++rows;
    }
    sqlite3_reset(statement.get());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

constexpr const char* kSqliteTables =
    "SELECT m.name, m.rootpage, count(*) FROM sqlite_schema AS m JOIN pragma_table_info(m.name) AS p "
    "WHERE m.type = 'table' GROUP BY m.name";
constexpr const char* kSqliteColumns =
    "SELECT m.name, p.name, p.type, p.cid + 1, p.\"notnull\", p.dflt_value IS NOT NULL "
    "FROM sqlite_schema AS m JOIN pragma_table_info(m.name) AS p WHERE m.type = 'table'";

// pg_class: one row per table with its column count and whether it has an
// index.
constexpr const char* kSqliteClasses =
    "SELECT m.name, m.rootpage, (SELECT count(*) FROM pragma_table_info(m.name)), "
    "EXISTS (SELECT 1 FROM pragma_index_list(m.name)) FROM sqlite_schema AS m WHERE m.type = 'table'";

BENCHMARK_CAPTURE(BM_CatalogRows, db_tables, "db_tables")->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SqliteSchemaRows, tables, kSqliteTables)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CatalogRows, db_columns, "db_columns")->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SqliteSchemaRows, columns, kSqliteColumns)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CatalogRows, pg_class, "pg_class")->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SqliteSchemaRows, classes, kSqliteClasses)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
// pg_attribute and information_schema.columns answer the per-column facts
// of SQLite's columns query above.
BENCHMARK_CAPTURE(BM_CatalogRows, pg_attribute, "pg_attribute")->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CatalogRows, information_schema_columns, "information_schema.columns")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

constexpr int64_t kSources = 100;
constexpr int kShapes = 10;

// `edges` edges: each of the 100 source rows is linked by each of the ten
// types to the same edges / 1,000 destination rows.
Database& with_edges(int64_t edges) {
  static std::map<int64_t, std::unique_ptr<Opened>> made;
  auto& slot = made[edges];
  if (!slot) {
    slot = std::make_unique<Opened>();
    slot->db = dravino::bench::open_unsynced(slot->dir.path());
    Database& db = *slot->db;
    must(db.begin_graph_write(), "graph");
    const uint32_t from = must(db.create_collection("public", "from_rows", {}), "create");
    const uint32_t to = must(db.create_collection("public", "to_rows", {}), "create");
    const int64_t destinations = edges / (kSources * kShapes);
    std::vector<dravino::engine::store::EntityId> sources, targets;
    for (int64_t i = 0; i < kSources; ++i) {
      sources.push_back(must(db.put(from, fmt::format("s{}", i), dravino::JsonValue::object()), "put"));
    }
    for (int64_t i = 0; i < destinations; ++i) {
      targets.push_back(must(db.put(to, fmt::format("d{}", i), dravino::JsonValue::object()), "put"));
    }
    must(db.commit(), "commit");
    int64_t written = 0;
    for (const auto& source : sources) {
      for (int shape = 0; shape < kShapes; ++shape) {
        const std::string type = fmt::format("shape{}", shape);
        for (const auto& target : targets) {
          must(db.link(source, type, target, dravino::JsonValue::object()), "link");
          if (++written % 20000 == 0) must(db.commit(), "commit");
        }
      }
    }
    must(db.commit(), "commit");
  }
  return *slot->db;
}

void db_edges(benchmark::State& state) {
  Database& db = with_edges(state.range(0));
  const CatalogRelation& relation = *CatalogRelation::lookup("db_edges");
  size_t rows = 0;
  for (auto _ : state) {
    auto built = relation.build_rows(db);
    if (!built) state.SkipWithError(built.error().display().c_str());
    rows = built->rows.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(db_edges)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace catalog_rows_bench

// Assembling a rank-ordered page of 8,192 projected winners spread over
// 65,536 rows: assemble_page's id-order pass (one forward walk of the
// primary tree) against point lookups in rank order, and beside them SQLite
// 3 fetching the same members by rowid in the same order. Run with
// --benchmark_repetitions=3 for the medians.
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/query/plan/assemble_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/engine/query/projection.h"
#include "core/engine/query/row_reader.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace page_assembly_bench {

using namespace dravino::bench;
using namespace dravino::engine;
using dravino::JsonValue;
using dravino::testing::TempDir;

// One row in eight wins, so a forward walk by id passes about seven unwanted rows for each one it
// keeps. kWinners must not exceed kAssemblyRows: rank_order would then pad its result with zeros,
// and sequences start at 1.
constexpr uint64_t kAssemblyRows = 65'536;
constexpr size_t kWinners = 8192;
// c1 holds text, c2 and c4 integers. The SELECT in AssemblySqlite spells out the same three
// fields, so the two lists must change together.
const std::vector<std::string> kAssemblyNames = {"c1", "c2", "c4"};

// Builds row i for both stores, so they hold equal content. Even columns are integers and odd ones
// text: row 2 has c0 = 34, c1 = "text 2 in column 1", c2 = 36. The column kinds declared in
// AssemblyEngine follow the same parity.
JsonValue assembly_document(uint64_t i) {
  JsonValue doc = JsonValue::object();
  for (int c = 0; c < 6; ++c) {
    const std::string name = fmt::format("c{}", c);
    if (c % 2 == 0) {
      doc[name] = static_cast<int64_t>(i * 17 + c);
    } else {
      doc[name] = fmt::format("text {} in column {}", i, c);
    }
  }
  return doc;
}

// The winners' sequences in rank order: distinct, spread at random.
std::vector<uint64_t> rank_order() {
  std::vector<uint64_t> all(kAssemblyRows);
  // Counts from 1 because row i is stored under sequence i + 1.
  std::iota(all.begin(), all.end(), 1);
  // The fixed seed gives all three benchmarks the same winners in the same order.
  std::shuffle(all.begin(), all.end(), std::mt19937_64(47));
  all.resize(kWinners);
  return all;
}

// Members are destroyed in reverse order, so the plan goes before the database it was made from,
// and the database closes before its directory is removed.
struct AssemblyEngine {
  TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = 0;
  query::plan::PreparedQuery prepared;

  AssemblyEngine() {
    std::vector<store::Column> columns;
    for (int c = 0; c < 6; ++c) {
      columns.push_back({fmt::format("c{}", c), c % 2 == 0 ? store::Kind::Int : store::Kind::Text});
    }
    collection = must(db->create_collection("public", "rows", {columns}), "create");
    for (uint64_t i = 0; i < kAssemblyRows; ++i) {
      must(db->put(collection, fmt::format("key{}", i), assembly_document(i)), "put");
    }
    must(db->commit(), "commit");
    // Planned with no filter and in entity order, which needs no index; the constructor swaps in
    // the score order afterwards.
    query::TypedQuery q{collection, {}, {query::QueryOrder::EntityId{}}, kAssemblyNames, std::nullopt, {}};
    auto planned = query::plan::plan_query(*db, q);
    must(planned.has_value(), "plan");
    prepared = std::move(*planned);
    // A score-ranked page: its winners arrive in rank order, not by entity.
    prepared.order = query::plan::PreparedOrder{query::plan::PreparedOrder::Score{{query::ScoreExpr::Literal{1}}, false}};
  }
};

// Built on the first call and then shared by both engine benchmarks, which call it before their
// timed loops, so loading is never measured.
AssemblyEngine& assembly_engine() {
  static AssemblyEngine e;
  return e;
}

void BM_AssembleIdOrderPass(benchmark::State& state) {
  AssemblyEngine& e = assembly_engine();
  const auto order = rank_order();
  std::vector<query::rank::RankKey> winners(kWinners);
  for (auto _ : state) {
    // Refilled on every iteration, inside the timed region, since assemble_page is handed the
    // vector in modifiable form. Scores rise with i, so position i in the page is order[i].
    for (size_t i = 0; i < kWinners; ++i) {
      winners[i] = {{query::rank::RankValue::Score{static_cast<double>(i)}}, {order[i], {e.collection}}, nullptr,
                    std::nullopt, false};
    }
    run::BudgetMeter meter(run::QueryBudget{});
    auto rows = query::plan::assemble_page(e.prepared, winners, meter);
    must(rows.has_value(), "assemble");
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetItemsProcessed(state.iterations() * kWinners);
}

// The same rows read one point lookup each, in rank order.
void BM_AssemblePointLookups(benchmark::State& state) {
  AssemblyEngine& e = assembly_engine();
  const auto order = rank_order();
  query::ProjectionPlan plan;
  std::vector<query::ProjectedField> fields;
  for (auto _ : state) {
    run::BudgetMeter meter(run::QueryBudget{});
    // A new reader for each page, so nothing it holds carries over from one iteration to the next.
    query::RowReader reader(*e.db);
    for (uint64_t s : order) {
      auto row = must(query::read_entity_row(reader, s, e.collection), "read");
      auto layout = must(query::filters::resolve_row_layout(*e.db, *row), "layout");
      // Clearing keeps the vector's capacity, so later rows reuse its storage.
      fields.clear();
      must(query::build_projected_row(*e.db, s, e.collection, *layout, *row, kAssemblyNames, plan, fields, meter)
               .has_value(),
           "project");
      benchmark::DoNotOptimize(fields.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kWinners);
}

// The connection belongs to file, and db only borrows it. select is declared last so that it is
// destroyed first, while the connection is still open.
struct AssemblySqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();
  std::unique_ptr<Statement> select;

  AssemblySqlite() {
    exec(db, "CREATE TABLE docs (id INTEGER PRIMARY KEY, doc TEXT)");
    Statement insert(db, "INSERT INTO docs VALUES (?, ?)");
    // One transaction around the load; otherwise each INSERT would commit by itself.
    exec(db, "BEGIN");
    for (uint64_t i = 0; i < kAssemblyRows; ++i) {
      // Row 0 gets id 1, matching the engine's sequences, so rank_order's values fetch the same
      // rows here.
      sqlite3_bind_int64(insert.get(), 1, static_cast<int64_t>(i + 1));
      insert.text(2, dravino::json::render_json(assembly_document(i)));
      insert.run();
    }
    exec(db, "COMMIT");
    // Prepared only now because the table must exist first.
    select = std::make_unique<Statement>(
        db, "SELECT json_extract(doc, '$.c1'), json_extract(doc, '$.c2'), json_extract(doc, '$.c4') "
            "FROM docs WHERE id = ?");
  }
};

void BM_SqliteRankOrderFetch(benchmark::State& state) {
  static AssemblySqlite s;
  const auto order = rank_order();
  sqlite3_stmt* stmt = s.select->get();
  for (auto _ : state) {
    for (uint64_t id : order) {
      sqlite3_bind_int64(stmt, 1, static_cast<int64_t>(id));
      // Every id from 1 to 65,536 is present, so a step without a row means a broken setup.
      if (sqlite3_step(stmt) != SQLITE_ROW) std::abort();
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 1));
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 2));
      // The text pointer from column 0 is valid only until this reset, and the statement must be
      // reset before the next id can be bound.
      sqlite3_reset(stmt);
    }
  }
  state.SetItemsProcessed(state.iterations() * kWinners);
}

// One iteration is a whole page of 8,192 rows, so times are per page and the item rate is per row.
BENCHMARK(BM_AssembleIdOrderPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssemblePointLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRankOrderFetch)->Unit(benchmark::kMillisecond);

}  // namespace page_assembly_bench

// Index seeds through the front door over 100,000 rows. A NEXT pipeline
// whose second Seed plans its host form once for each of 100 input rows
// (n.bucket = b, 100 rows each) beside one Seed in stage 1 reading the same
// 10,000 rows from a single plan (n.bucket < 100): the gap is the price of
// re-planning per row. And a vector ORDER BY ... LIMIT 10 read in the exact
// index's order beside the same ten by a sort over every row's distance
// (the key written so that the order does not move into the seed).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capi/api/db.h"
#include "capi/api/documents.h"
#include "capi/api/statements.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace host_form_bench {

using namespace dravino;
using capi::api::Db;
using lang::value::ParamValue;

constexpr int64_t kHostFormRows = 100'000;
constexpr int64_t kHostFormBatch = 10'000;
constexpr int64_t kHostFormBuckets = 1000;
constexpr int64_t kHostFormDrivers = 100;
constexpr size_t kHostFormDimension = 8;

std::vector<float> row_vector(int64_t i) {
  std::vector<float> v(kHostFormDimension);
  for (size_t lane = 0; lane < v.size(); ++lane) v[lane] = static_cast<float>((i * 31 + lane * 17) % 101) / 10.0f;
  return v;
}

struct HostFormTables {
  testing::TempDir dir;
  std::unique_ptr<Db> db;

  HostFormTables() {
    engine::store::pagewal::StoreConfig config;
    config.sync = engine::store::pagewal::SyncMode::Off;
    db = bench::must(Db::open((dir / "db").string(), config), "open");
    for (const char* ddl : {"CREATE TABLE num (bucket INT, v VECTOR(8)) WITH (index: none)",
                            "CREATE INDEX ON num (bucket)", "CREATE INDEX ON num USING exact (v)",
                            "CREATE TABLE drv (b INT) WITH (index: none)"}) {
      bench::must(capi::api::execute_sql(*db, ddl, {}), ddl);
    }
    for (int64_t from = 0; from < kHostFormRows; from += kHostFormBatch) {
      std::vector<capi::api::PutRow> batch;
      for (int64_t i = from; i < from + kHostFormBatch; ++i) {
        JsonValue doc = JsonValue::object();
        doc["bucket"] = i % kHostFormBuckets;
        doc["v"] = row_vector(i);
        batch.push_back({bench::scrambled_key(i), std::move(doc)});
      }
      bench::must(capi::api::put_documents(*db, "num", std::move(batch)), "put");
    }
    std::vector<capi::api::PutRow> drivers;
    for (int64_t b = 0; b < kHostFormDrivers; ++b) {
      JsonValue doc = JsonValue::object();
      doc["b"] = b;
      drivers.push_back({fmt::format("d{}", b), std::move(doc)});
    }
    bench::must(capi::api::put_documents(*db, "drv", std::move(drivers)), "put drivers");
  }
};

HostFormTables& host_form_tables() {
  static HostFormTables tables;
  return tables;
}

void BM_GqlSeedRows(benchmark::State& state, std::string text, std::string expected) {
  Db& db = *host_form_tables().db;
  for (auto _ : state) {
    auto rows = capi::api::query_sql(db, text, {});
    if (!rows || rows->rows.size() != 1 || rows->rows[0][0].sql_text() != expected) {
      state.SkipWithError(rows ? "a wrong count" : rows.error().message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK_CAPTURE(BM_GqlSeedRows, host_form_replanned_per_input_row,
                  std::string("SELECT * FROM GRAPH_TABLE (g MATCH (d IS drv) RETURN d.b AS b NEXT MATCH (n IS num) "
                              "WHERE n.bucket = b RETURN COUNT(*) AS c) AS t"),
                  std::string("10000"));
BENCHMARK_CAPTURE(BM_GqlSeedRows, host_form_planned_once_in_stage_1,
                  std::string("SELECT * FROM GRAPH_TABLE (g MATCH (n IS num) WHERE n.bucket < 100 "
                              "RETURN COUNT(*) AS c) AS t"),
                  std::string("10000"));

void BM_GqlVectorTopTen(benchmark::State& state, std::string text) {
  Db& db = *host_form_tables().db;
  const ParamValue params[] = {ParamValue(row_vector(7))};
  for (auto _ : state) {
    auto rows = capi::api::query_sql(db, text, params);
    if (!rows || rows->rows.size() != 10) {
      state.SkipWithError(rows ? "not ten rows" : rows.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_GqlVectorTopTen, through_the_index_order,
                  std::string("SELECT * FROM GRAPH_TABLE (g MATCH (n IS num) RETURN n._key AS k, n.v <-> $1 AS d "
                              "ORDER BY d LIMIT 10) AS t"));
BENCHMARK_CAPTURE(BM_GqlVectorTopTen, by_a_full_sort,
                  std::string("SELECT * FROM GRAPH_TABLE (g MATCH (n IS num) RETURN n._key AS k, (n.v <-> $1) + 0.0 AS d "
                              "ORDER BY d LIMIT 10) AS t"));

}  // namespace host_form_bench

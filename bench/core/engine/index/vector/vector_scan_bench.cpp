// The two scans of the vector indexes, beside hnswlib's brute-force search
// over the same vectors: the quantized search (every int8 entry scored, the
// ef best reranked exactly) and the exact scan (every sidecar scored), L2
// and Cosine, k = 10. 20,000 vectors of 128 lanes around 100 Gaussian
// centres and 100 queries from the same mixture (fixed seed), written as
// documents of a collection that keeps an exact and a quantized index only,
// so the load takes seconds. Each reports entries scanned per second
// (items); the comparison with the peer is the ratio of their times.
//
// DRAVINO_VECTOR_SCAN_BENCH_ROWS changes the number of rows.
#include <hnswlib/hnswlib.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/exact_scan.h"
#include "core/engine/index/vector/quantized_search.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace vector_scan_bench {

namespace vector = dravino::engine::index::vector;
using namespace dravino::bench;
using namespace dravino::engine::catalog;
using dravino::engine::store::Kind;
using dravino::json::JsonValue;
using vector::VectorMetric;

// Lanes per vector, and the stride of the flat float arrays below: vector i starts at i *
// kDimension, so vector 3 starts at element 384.
constexpr size_t kDimension = 128;
constexpr size_t kCentres = 100;
constexpr size_t kQueries = 100;
constexpr uint64_t kK = 10;

// The constructor puts the same rows into two places, the collection with its two indexes and the
// two hnswlib searches, and the benchmarks then only read them. Row i is key "k{i + 1}" in the
// collection and label i + 1 in hnswlib.
struct ScanWorld {
  size_t rows = 0;
  std::vector<float> data, queries;
  // Declared before db, so that the database is destroyed before its directory goes.
  dravino::testing::TempDir dir;
  std::unique_ptr<dravino::engine::database::Database> db;
  IndexDescriptor exact, quantized;
  // hnswlib's searches keep a pointer to the dimension inside their space, so both spaces are
  // declared ahead of the searches, which are then destroyed first, and a ScanWorld must stay
  // where it was built.
  hnswlib::L2Space l2{kDimension};
  hnswlib::InnerProductSpace ip{kDimension};
  std::unique_ptr<hnswlib::BruteforceSearch<float>> brute_l2, brute_ip;
  std::vector<float> normalized_queries;

  explicit ScanWorld(size_t rows) : rows(rows), data(rows * kDimension), queries(kQueries * kDimension) {
    std::mt19937_64 rng(20261215);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> centres(kCentres * kDimension);
    for (float& x : centres) x = 2.0f * unit(rng);
    // One generator feeds the centres, then the rows, then the queries, so reordering these draws,
    // or changing the number of rows, also changes the queries.
    for (auto* out : {&data, &queries}) {
      for (size_t i = 0; i < out->size(); i += kDimension) {
        const float* centre = &centres[(rng() % kCentres) * kDimension];
        for (size_t j = 0; j < kDimension; ++j) (*out)[i + j] = centre[j] + unit(rng);
      }
    }
    db = open_unsynced(dir.path());
    const uint32_t collection =
        must(db->create_collection("public", "points", {.fields = {{"v", Kind::vector(kDimension)}}}), "collection");
    // Both indexes are added before the first row, so the puts below fill them and no separate
    // build is needed.
    exact = add_ready_vector_index(*db, collection, IndexFamily::ExactVector, FEATURE_EXACT_VECTOR, kDimension);
    quantized =
        add_ready_vector_index(*db, collection, IndexFamily::QuantizedVector, FEATURE_QUANTIZED_VECTOR, kDimension);
    for (size_t i = 0; i < rows; ++i) {
      JsonValue lanes = JsonValue::array();
      for (size_t j = 0; j < kDimension; ++j) lanes.push_back(double{data[i * kDimension + j]});
      must(db->put(collection, fmt::format("k{}", i + 1), JsonValue{{"v", std::move(lanes)}}), "put");
      // Commits in batches of 1,000. With 2,500 rows this commits after 1,000 and 2,000, and the
      // commit after the loop takes the last 500.
      if ((i + 1) % 1000 == 0) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");

    // The second argument is a fixed capacity, and addPoint throws once it is exceeded.
    brute_l2 = std::make_unique<hnswlib::BruteforceSearch<float>>(&l2, rows);
    brute_ip = std::make_unique<hnswlib::BruteforceSearch<float>>(&ip, rows);
    std::vector<float> unit_row(kDimension);
    for (size_t i = 0; i < rows; ++i) {
      brute_l2->addPoint(&data[i * kDimension], i + 1);
      // hnswlib's inner product distance is 1 minus the dot product, which ranks by cosine only
      // when both sides have unit length. addPoint copies the lanes, so one buffer serves every
      // row.
      normalize(&data[i * kDimension], unit_row.data());
      brute_ip->addPoint(unit_row.data(), i + 1);
    }
    normalized_queries.resize(queries.size());
    for (size_t q = 0; q < kQueries; ++q) normalize(&queries[q * kDimension], &normalized_queries[q * kDimension]);
  }

  // Scales kDimension lanes to unit length, summing in double to limit rounding. The input must
  // not be all zeros, since its norm is the divisor. Lanes 3 and 4 with the rest zero give norm 25
  // and come out as 0.6 and 0.8.
  static void normalize(const float* in, float* out) {
    double norm = 0;
    for (size_t j = 0; j < kDimension; ++j) norm += double{in[j]} * in[j];
    for (size_t j = 0; j < kDimension; ++j) out[j] = static_cast<float>(in[j] / std::sqrt(norm));
  }

  // A view into queries, not a copy, valid while the world lives and the array is not resized.
  std::span<const float> query(size_t q) const { return {&queries[q * kDimension], kDimension}; }
};

// Built on the first call and shared from then on. Each benchmark calls it ahead of its timing
// loop, so the load is not in the measured time, and repeated calls of a benchmark function do not
// load again.
ScanWorld& scan_world() {
  static ScanWorld world([] {
    const char* text = std::getenv("DRAVINO_VECTOR_SCAN_BENCH_ROWS");
    // std::stoul throws when the variable is set to text that does not start with a number.
    return text ? std::stoul(text) : size_t{20000};
  }());
  return world;
}

double squared_norm(std::span<const float> v) {
  double sum = 0;
  for (float x : v) sum += double{x} * x;
  return sum;
}

// One iteration runs all kQueries queries, so the reported time is for 100 searches, not one.
void BM_QuantizedIndexScan(benchmark::State& state, VectorMetric metric, uint64_t ef) {
  ScanWorld& world = scan_world();
  for (auto _ : state) {
    for (size_t q = 0; q < kQueries; ++q) {
      vector::QuantizedSearchRequest request;
      request.index = world.quantized.id;
      request.query = world.query(q);
      request.metric = metric;
      request.k = kK;
      request.ef = ef;
      benchmark::DoNotOptimize(must(vector::quantized_search(*world.db, request, vector::accept_all_work()), "search"));
    }
  }
  // Counts one item per row and query: with 20,000 rows, an iteration adds 100 * 20,000 =
  // 2,000,000 items. The other two benchmarks use the same formula, which keeps their rates
  // comparable.
  state.SetItemsProcessed(int64_t(state.iterations() * kQueries * world.rows));
}

void BM_ExactIndexScan(benchmark::State& state, VectorMetric metric) {
  ScanWorld& world = scan_world();
  for (auto _ : state) {
    for (size_t q = 0; q < kQueries; ++q) {
      // The query's squared norm is computed inside the timed loop, so its small cost is part of
      // the scan's time.
      benchmark::DoNotOptimize(must(vector::exact_vector_scan(*world.db, world.exact, world.query(q), metric,
                                                              squared_norm(world.query(q)), kK, std::nullopt,
                                                              UINT64_MAX, UINT64_MAX, vector::accept_all_work()),
                                    "scan"));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kQueries * world.rows));
}

void BM_HnswlibBruteForceScan(benchmark::State& state, VectorMetric metric) {
  ScanWorld& world = scan_world();
  // The search and the query array must be chosen by the same test: the inner product search holds
  // normalized rows and needs the normalized queries.
  auto& brute = metric == VectorMetric::L2 ? *world.brute_l2 : *world.brute_ip;
  const auto& queries = metric == VectorMetric::L2 ? world.queries : world.normalized_queries;
  for (auto _ : state) {
    for (size_t q = 0; q < kQueries; ++q) benchmark::DoNotOptimize(brute.searchKnn(&queries[q * kDimension], kK));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kQueries * world.rows));
}

// Registers during static initialization, so the benchmarks exist before main runs them; the
// variable is only there to run the lambda. Nothing here touches scan_world(), so registering
// loads no data. Each metric gets two quantized runs, one exact and one hnswlib, eight in all.
const bool registered = [] {
  for (VectorMetric metric : {VectorMetric::L2, VectorMetric::Cosine}) {
    const char* name = metric == VectorMetric::L2 ? "L2" : "Cosine";
    // The smaller ef equals kK, so just as many entries are reranked as are returned; the larger
    // reranks ten times as many.
    for (uint64_t ef : {10, 100}) {
      benchmark::RegisterBenchmark(fmt::format("BM_QuantizedIndexScan/{}/ef:{}", name, ef).c_str(),
                                   BM_QuantizedIndexScan, metric, ef)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(fmt::format("BM_ExactIndexScan/{}", name).c_str(), BM_ExactIndexScan, metric)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("BM_HnswlibBruteForceScan/{}", name).c_str(), BM_HnswlibBruteForceScan,
                                 metric)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace vector_scan_bench

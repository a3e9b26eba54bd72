// Approximate vector search beside hnswlib, on one data set: 100,000 vectors
// of 128 lanes drawn around 100 Gaussian centres and 1,000 queries from the
// same mixture (fixed seed). One collection holds them under an exact, a
// quantized and a Vamana index, written as documents (each write keeping
// every index) with a commit every 1,000 rows, or sooner before the log fills;
// hnswlib (M = 24, so 48 links on the base layer, ef_construction 100)
// indexes the same vectors, and for Cosine a second hnswlib index holds them
// normalized under its inner product.
//
// Ground truth is our exact scan's top 10. For ef from 10 to 320 and k = 10
// each search reports recall@10 over every query and queries per second
// over three timed passes; the exact scan reports its queries per second
// too. At the end a summary gives queries per second as ratios to hnswlib
// at recall 0.90, 0.95 and 0.99 (interpolated along each curve), the insert
// rates (ten chunks of a tenth of the rows each), the rate of a CREATE INDEX
// that builds a second Vamana graph over the stored rows beside hnswlib's
// whole build, and the graph's bytes in the store.
//
// The machine's speed drifts over a run (a neighbour's load, the clock), so
// every ratio compares stretches timed side by side: each pass runs every
// method at one ef back to back, each insert chunk of ours is followed by
// the same chunk of hnswlib's, and a ratio is the median of the per-pass
// (per-chunk) ratios rather than a ratio of medians taken minutes apart.
//
// DRAVINO_VECTOR_BENCH_ROWS and DRAVINO_VECTOR_BENCH_QUERIES shrink the data
// set for a quick run, and DRAVINO_VECTOR_BENCH_SEARCH_ONLY=1 skips the
// CREATE INDEX (its rate then reads 0) for a run that measures searches;
// the store's files are removed at the end. The summary ends with a hash of
// every record the three indexes keep, keys included, so that two builds
// can show they store the same indexes for the same writes.
#include <hnswlib/hnswlib.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/open.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/exact_scan.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/graph_search.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/index/vector/quantized_search.h"
#include "core/kernel/key_order.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace {

namespace vector = dravino::engine::index::vector;
using namespace dravino::engine::catalog;
using namespace dravino::engine::database;
using namespace dravino::bench;
using dravino::json::JsonValue;
using dravino::engine::store::Kind;
using vector::VectorMetric;
using SteadyClock = std::chrono::steady_clock;

constexpr size_t kDimension = 128;
constexpr size_t kCentres = 100;
constexpr uint64_t kK = 10;
constexpr size_t kCommitEvery = 1000;
// A transaction's changed pages go to the log, which holds 16 MiB (4,048
// frames) at most; graph inserts change the adjacency records of their
// neighbours all over the key space, so a large graph commits before it
// reaches 1,000 rows. The bound fills most of the log, as a host loading a
// graph would, and leaves room for the pages of the insert that crosses it.
constexpr size_t kCommitPages = 3584;
constexpr int kRepetitions = 3;
const std::vector<uint64_t> kEfs = {10, 20, 40, 80, 100, 160, 320};

size_t setting(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::stoul(text) : fallback;
}

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The calling thread's CPU time, in seconds.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Wall and CPU time of one timed stretch.
struct Stopwatch {
  SteadyClock::time_point wall = SteadyClock::now();
  double cpu = thread_cpu_seconds();
  double cpu_seconds() const { return thread_cpu_seconds() - cpu; }
  double wall_seconds() const { return seconds_since(wall); }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Rows and queries around shared centres, row i at sequence i + 1.
struct DataSet {
  size_t rows = 0, queries = 0;
  std::vector<float> data, query;

  DataSet(size_t rows, size_t queries)
      : rows(rows), queries(queries), data(rows * kDimension), query(queries * kDimension) {
    std::mt19937_64 rng(20261214);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> centres(kCentres * kDimension);
    for (float& x : centres) x = 2.0f * unit(rng);
    auto fill = [&](std::vector<float>& out) {
      for (size_t i = 0; i < out.size(); i += kDimension) {
        const float* centre = &centres[(rng() % kCentres) * kDimension];
        for (size_t j = 0; j < kDimension; ++j) out[i + j] = centre[j] + unit(rng);
      }
    };
    fill(data);
    fill(query);
  }
  std::span<const float> row(size_t i) const { return {&data[i * kDimension], kDimension}; }
  std::span<const float> at(size_t q) const { return {&query[q * kDimension], kDimension}; }
};

std::vector<float> normalized(std::span<const float> v) {
  double norm = 0;
  for (float x : v) norm += double{x} * x;
  std::vector<float> out(v.begin(), v.end());
  for (float& x : out) x = static_cast<float>(x / std::sqrt(norm));
  return out;
}

// The collection "points" {v Vector(128)} with one index of each vector
// family, ready.
struct Store {
  dravino::testing::TempDir dir;
  std::unique_ptr<Database> db;
  uint32_t collection = 0;
  std::map<IndexFamily, IndexDescriptor> indexes;

  Store() {
    db = must(open_database(dir.path(), dravino::engine::store::pagewal::StoreConfig{1ull << 30}), "open");
    collection = must(db->create_collection("public", "points", {.fields = {{"v", Kind::vector(kDimension)}}}),
                      "collection");
    const std::pair<IndexFamily, uint64_t> families[] = {{IndexFamily::ExactVector, FEATURE_EXACT_VECTOR},
                                                         {IndexFamily::QuantizedVector, FEATURE_QUANTIZED_VECTOR},
                                                         {IndexFamily::VamanaGraph, FEATURE_VAMANA}};
    for (const auto& [family, feature] : families) {
      indexes[family] = add_ready_vector_index(*db, collection, family, feature, kDimension);
    }
    must(db->commit(), "commit");
  }

  // One document write, which keeps every index of the collection.
  void put(uint64_t sequence, std::span<const float> v) {
    JsonValue lanes = JsonValue::array();
    for (float x : v) lanes.push_back(double{x});
    const auto id = must(db->put(collection, fmt::format("k{}", sequence), JsonValue{{"v", std::move(lanes)}}), "put");
    if (id.sequence != sequence) std::abort();
  }

  // Calls `visit` with the key and value of every entry under `prefix`.
  template <typename Visit>
  void each_entry(std::span<const uint8_t> prefix, Visit visit) {
    auto cursor = must(dravino::engine::store::lift(db->store().seek(prefix)), "seek");
    while (true) {
      auto entry = must(dravino::engine::store::lift(cursor.next()), "next");
      if (!entry || !dravino::kernel::has_prefix(entry->key, prefix)) break;
      visit(entry->key, entry->value);
    }
  }

  // The bytes of the graph's header, node and adjacency records, keys
  // included.
  uint64_t graph_bytes() {
    uint64_t total = 0;
    const uint64_t index = indexes[IndexFamily::VamanaGraph].id;
    for (const auto& prefix : {vector::vamana_node_prefix(index), vector::vamana_adjacency_prefix(index)}) {
      each_entry(prefix, [&](auto key, auto value) { total += key.size() + value.size(); });
    }
    return total;
  }

  // A 64-bit FNV-1a hash of the exact, quantized and graph records in key
  // order, each key's and value's length before its bytes, and their count.
  std::pair<uint64_t, uint64_t> index_records_hash() {
    uint64_t hash = 0xcbf29ce484222325ull, count = 0;
    auto mix = [&](std::span<const uint8_t> bytes) {
      for (size_t i = 0; i < 8; ++i) hash = (hash ^ ((bytes.size() >> (8 * i)) & 0xff)) * 0x100000001b3ull;
      for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    };
    const uint64_t graph = indexes[IndexFamily::VamanaGraph].id;
    for (const auto& prefix : {vector::exact_vector_prefix(indexes[IndexFamily::ExactVector].id),
                               vector::quantized_vector_prefix(indexes[IndexFamily::QuantizedVector].id),
                               vector::vamana_node_prefix(graph), vector::vamana_adjacency_prefix(graph)}) {
      each_entry(prefix, [&](auto key, auto value) {
        mix(key);
        mix(value);
        ++count;
      });
    }
    return {hash, count};
  }
};

struct Curve {
  std::map<uint64_t, double> recall;             // by ef
  std::map<uint64_t, std::vector<double>> qps;   // by ef, one per timed pass, per CPU second
  std::vector<double> wall_over_cpu;             // one per timed pass
};

struct World {
  DataSet data;
  Store store;
  hnswlib::L2Space l2_space{kDimension};
  hnswlib::InnerProductSpace ip_space{kDimension};
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> hnsw_l2, hnsw_cosine;
  std::vector<float> normalized_queries;
  std::map<VectorMetric, std::vector<std::set<uint64_t>>> truth;
  std::vector<double> store_chunk_rates, hnsw_chunk_rates;
  size_t commits = 0;
  double build_rate = 0, hnsw_build_rate = 0;  // rows per CPU second
  std::vector<double> exact_qps[3], exact_wall_over_cpu[3];
  std::map<std::pair<std::string, VectorMetric>, Curve> curves;

  World(size_t rows, size_t queries) : data(rows, queries) {
    hnsw_l2 = std::make_unique<hnswlib::HierarchicalNSW<float>>(&l2_space, rows, 24, 100, 100);
    hnsw_cosine = std::make_unique<hnswlib::HierarchicalNSW<float>>(&ip_space, rows, 24, 100, 100);
    const size_t chunk = std::max<size_t>(rows / 10, 1);
    size_t pending = 0;
    double hnsw_seconds = 0;
    for (size_t start = 0; start < rows; start += chunk) {
      const size_t end = std::min(rows, start + chunk);
      const Stopwatch began;
      for (size_t i = start; i < end; ++i) {
        store.put(i + 1, data.row(i));
        if (++pending == kCommitEvery || store.db->store().pool().dirty_frame_count() >= kCommitPages) {
          must(store.db->commit(), "commit");
          ++commits;
          pending = 0;
        }
      }
      store_chunk_rates.push_back(double(end - start) / began.cpu_seconds());
      const Stopwatch hnsw_began;
      for (size_t i = start; i < end; ++i) hnsw_l2->addPoint(data.row(i).data(), i + 1);
      const double seconds = hnsw_began.cpu_seconds();
      hnsw_seconds += seconds;
      hnsw_chunk_rates.push_back(double(end - start) / seconds);
    }
    hnsw_build_rate = double(rows) / hnsw_seconds;
    must(store.db->commit(), "commit");
    ++commits;
    if (setting("DRAVINO_VECTOR_BENCH_SEARCH_ONLY", 0) == 0) {
      const Stopwatch began;
      must(store.db->create_index(store.collection, "v_built", IndexSpec{IndexSpec::Vamana{"v"}}), "create index");
      build_rate = double(rows) / began.cpu_seconds();
    }
    for (size_t i = 0; i < rows; ++i) hnsw_cosine->addPoint(normalized(data.row(i)).data(), i + 1);
    for (size_t q = 0; q < queries; ++q) {
      const auto n = normalized(data.at(q));
      normalized_queries.insert(normalized_queries.end(), n.begin(), n.end());
    }
    for (VectorMetric metric : {VectorMetric::L2, VectorMetric::Cosine}) {
      for (size_t q = 0; q < queries; ++q) {
        std::set<uint64_t> top;
        for (const auto& hit : exact(q, metric)) top.insert(hit.entity.sequence);
        truth[metric].push_back(std::move(top));
      }
    }
  }

  std::vector<vector::VectorCandidate> exact(size_t q, VectorMetric metric) {
    const auto query = data.at(q);
    return must(vector::exact_vector_scan(*store.db, store.indexes[IndexFamily::ExactVector], query, metric,
                                          vector::squared_norm(query), kK, std::nullopt, UINT64_MAX, UINT64_MAX,
                                          vector::accept_all_work()),
                "exact scan");
  }

  // The top k of one search, as sequences.
  std::vector<uint64_t> search(const std::string& method, size_t q, VectorMetric metric, uint64_t ef) {
    std::vector<uint64_t> out;
    if (method == "hnswlib") {
      auto& index = metric == VectorMetric::L2 ? *hnsw_l2 : *hnsw_cosine;
      index.setEf(ef);
      const float* query = metric == VectorMetric::L2 ? data.at(q).data() : &normalized_queries[q * kDimension];
      auto found = index.searchKnn(query, kK);
      while (!found.empty()) {
        out.push_back(found.top().second);
        found.pop();
      }
      return out;
    }
    std::vector<vector::VectorCandidate> hits;
    if (method == "quantized") {
      vector::QuantizedSearchRequest request;
      request.index = store.indexes[IndexFamily::QuantizedVector].id;
      request.query = data.at(q);
      request.metric = metric;
      request.k = kK;
      request.ef = ef;
      hits = must(vector::quantized_search(*store.db, request, vector::accept_all_work()), "quantized search").hits;
    } else {
      hits = must(vector::vamana_search(*store.db, store.indexes[IndexFamily::VamanaGraph].id, data.at(q), metric, kK,
                                        ef, std::nullopt, UINT64_MAX, vector::accept_all_work()),
                  "graph search")
                 .hits;
    }
    for (const auto& h : hits) out.push_back(h.entity.sequence);
    return out;
  }
};

World* world = nullptr;

const char* metric_name(VectorMetric metric) { return metric == VectorMetric::L2 ? "L2" : "Cosine"; }

void BM_Search(benchmark::State& state, std::string method, VectorMetric metric, uint64_t ef) {
  Curve& curve = world->curves[{method, metric}];
  const size_t queries = world->data.queries;
  for (auto _ : state) {
    size_t found = 0;
    const Stopwatch began;
    for (size_t q = 0; q < queries; ++q) {
      for (uint64_t s : world->search(method, q, metric, ef)) found += world->truth[metric][q].contains(s);
    }
    const double elapsed = began.cpu_seconds();
    state.SetIterationTime(elapsed);
    curve.recall[ef] = double(found) / double(queries * kK);
    curve.qps[ef].push_back(double(queries) / elapsed);
    curve.wall_over_cpu.push_back(began.wall_seconds() / elapsed);
  }
  state.counters["recall"] = curve.recall[ef];
  state.counters["qps"] = curve.qps[ef].back();
}

void BM_ExactScan(benchmark::State& state, VectorMetric metric) {
  const size_t queries = std::min<size_t>(world->data.queries, 100);
  for (auto _ : state) {
    const Stopwatch began;
    for (size_t q = 0; q < queries; ++q) benchmark::DoNotOptimize(world->exact(q, metric));
    const double elapsed = began.cpu_seconds();
    state.SetIterationTime(elapsed);
    world->exact_qps[static_cast<int>(metric)].push_back(double(queries) / elapsed);
    world->exact_wall_over_cpu[static_cast<int>(metric)].push_back(began.wall_seconds() / elapsed);
  }
  state.counters["qps"] = world->exact_qps[static_cast<int>(metric)].back();
}

// Queries per second of one timed pass (the median of all passes when
// `pass` is none) at `target` recall, interpolated linearly between the two
// ef points around it; none when the curve never reaches it.
std::optional<double> qps_at(const Curve& curve, double target, std::optional<size_t> pass = std::nullopt) {
  std::optional<std::pair<double, double>> below;
  for (const auto& [ef, recall] : curve.recall) {
    if (!curve.qps.contains(ef) || (pass && *pass >= curve.qps.at(ef).size())) continue;
    const double qps = pass ? curve.qps.at(ef)[*pass] : median(curve.qps.at(ef));
    if (recall >= target) {
      if (!below || recall == below->first) return qps;
      const double t = (target - below->first) / (recall - below->first);
      return below->second + t * (qps - below->second);
    }
    below.emplace(recall, qps);
  }
  return std::nullopt;
}

// The median over timed passes of ours ÷ theirs, each pass's two rates
// taken side by side; none when either side lacks a rate in every pass.
template <typename Rate>
std::optional<double> median_ratio(Rate rate) {
  std::vector<double> ratios;
  for (size_t pass = 0; pass < size_t(kRepetitions); ++pass) {
    const auto [ours, theirs] = rate(pass);
    if (ours && theirs && *theirs > 0) ratios.push_back(*ours / *theirs);
  }
  if (ratios.empty()) return std::nullopt;
  return median(std::move(ratios));
}

void print_summary() {
  for (VectorMetric metric : {VectorMetric::L2, VectorMetric::Cosine}) {
    fmt::print("\n{}: recall@10 and queries per second (median of {}) over {} queries of {} rows\n",
               metric_name(metric), kRepetitions, world->data.queries, world->data.rows);
    fmt::print("{:>5} | {:>17} | {:>17} | {:>17} | qps ratio to hnswlib: quantized  vamana\n", "ef", "quantized",
               "vamana", "hnswlib");
    for (uint64_t ef : kEfs) {
      std::string line = fmt::format("{:>5}", ef);
      const auto& hnsw_qps = world->curves[{"hnswlib", metric}].qps[ef];
      std::string ratios;
      for (const char* method : {"quantized", "vamana", "hnswlib"}) {
        Curve& c = world->curves[{method, metric}];
        line += fmt::format(" | {:6.4f} {:>10.1f}", c.recall[ef], median(c.qps[ef]));
        if (std::string(method) == "hnswlib") continue;
        const auto ratio = median_ratio([&](size_t pass) {
          return std::pair{pass < c.qps[ef].size() ? std::optional(c.qps[ef][pass]) : std::nullopt,
                           pass < hnsw_qps.size() ? std::optional(hnsw_qps[pass]) : std::nullopt};
        });
        ratios += fmt::format(" {:>9.4f}", ratio.value_or(0));
      }
      fmt::print("{} |{}\n", line, ratios);
    }
    fmt::print("exact scan: {:.1f} queries per second\n", median(world->exact_qps[static_cast<int>(metric)]));
    fmt::print("wall time / CPU time (median of passes): exact {:.2f}", median(world->exact_wall_over_cpu[static_cast<int>(metric)]));
    for (const char* method : {"quantized", "vamana", "hnswlib"}) {
      fmt::print(", {} {:.2f}", method, median(world->curves[{method, metric}].wall_over_cpu));
    }
    fmt::print("\n");
    for (double target : {0.90, 0.95, 0.99}) {
      const auto hnsw = qps_at(world->curves[{"hnswlib", metric}], target);
      std::string line = fmt::format("at recall {:.2f}: hnswlib {}", target,
                                     hnsw ? fmt::format("{:.1f} qps", *hnsw) : "not reached");
      for (const char* method : {"quantized", "vamana"}) {
        const auto ratio = median_ratio([&](size_t pass) {
          return std::pair{qps_at(world->curves[{method, metric}], target, pass),
                           qps_at(world->curves[{"hnswlib", metric}], target, pass)};
        });
        line += fmt::format(", {} {}", method,
                            ratio ? fmt::format("{:.4f} x hnswlib", *ratio) : std::string("not reached"));
      }
      fmt::print("{}\n", line);
    }
  }
  std::vector<double> chunk_ratios;
  for (size_t i = 0; i < world->store_chunk_rates.size(); ++i) {
    chunk_ratios.push_back(world->store_chunk_rates[i] / world->hnsw_chunk_rates[i]);
  }
  fmt::print("\ninserts: {:.1f} documents/s, each keeping the exact, quantized and vamana index ({} commits, at most "
             "{} rows or {} changed pages each), hnswlib addPoint {:.1f} rows/s, ratio {:.4f} (median of the "
             "chunks' ratios)\n",
             median(world->store_chunk_rates), world->commits, kCommitEvery, kCommitPages,
             median(world->hnsw_chunk_rates), median(std::move(chunk_ratios)));
  fmt::print("CREATE INDEX vamana over {} stored rows: {:.1f} rows/s; hnswlib build {:.1f} rows/s, ratio {:.4f}\n",
             world->data.rows, world->build_rate, world->hnsw_build_rate, world->build_rate / world->hnsw_build_rate);
  const uint64_t bytes = world->store.graph_bytes();
  fmt::print("graph records: {} bytes, {:.1f} per node\n", bytes, double(bytes) / double(world->data.rows));
  const auto [hash, records] = world->store.index_records_hash();
  fmt::print("index records: {} under the three indexes, hash {:016x}\n", records, hash);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const size_t rows = setting("DRAVINO_VECTOR_BENCH_ROWS", 100000);
  const size_t queries = setting("DRAVINO_VECTOR_BENCH_QUERIES", 1000);
  const auto began = SteadyClock::now();
  World built(rows, queries);
  world = &built;
  fmt::print("set up {} rows and {} queries in {:.1f} s\n", rows, queries, seconds_since(began));
  // A profiler attached from here on sees the searches alone.
  std::fflush(stdout);

  // Passes run in registration order: each pass visits every ef, and at
  // each ef every method, so the rates a ratio divides are timed together.
  for (int pass = 1; pass <= kRepetitions; ++pass) {
    for (VectorMetric metric : {VectorMetric::L2, VectorMetric::Cosine}) {
      benchmark::RegisterBenchmark(fmt::format("ExactScan/{}/pass:{}", metric_name(metric), pass).c_str(),
                                   BM_ExactScan, metric)
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      for (uint64_t ef : kEfs) {
        for (const char* method : {"quantized", "vamana", "hnswlib"}) {
          benchmark::RegisterBenchmark(
              fmt::format("{}/{}/ef:{}/pass:{}", method, metric_name(metric), ef, pass).c_str(), BM_Search,
              std::string(method), metric, ef)
              ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  print_summary();
  benchmark::Shutdown();
  return 0;
}

// Vector-ordered pages through the planner and the page loop, beside
// hnswlib on the same vectors: 100,000 rows of 128 lanes around 100
// Gaussian centres and 200 queries from the same mixture (fixed seed), L2.
// One collection holds them under an exact, a quantized and a Vamana index;
// hnswlib holds them in an HNSW index (M = 24, ef_construction 100) and in
// its brute-force index.
//
// Approximate pages (k = 10, ef 10 to 320): recall@10 of the first page
// against a brute-force top 10 computed here, and the CPU time per query of
// plan_query plus the first page, the median of three passes; hnswlib's
// searchKnn at the same ef beside it, with the ratio of query rates and
// both rates at recall 0.95 (interpolated along each curve). Exact pages:
// the time of pages 1 to 5 of one query beside hnswlib's brute-force
// top 10, and page n's cost against page 1's.
//
// DRAVINO_VECTOR_PAGES_ROWS and DRAVINO_VECTOR_PAGES_QUERIES shrink the data
// set for a quick run; the store's files are removed at the end.
#include <hnswlib/hnswlib.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/open.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace {

using namespace dravino::engine;
using dravino::bench::must;
using dravino::json::JsonValue;
using index::vector::VectorMetric;

constexpr size_t kDimension = 128;
constexpr size_t kCentres = 100;
constexpr size_t kK = 10;
constexpr size_t kCommitEvery = 100;  // graph inserts touch pages all over the key space
constexpr int kPasses = 3;
const std::vector<uint64_t> kEfs = {10, 20, 40, 80, 160, 320};

size_t setting(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::stoul(text) : fallback;
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct DataSet {
  size_t rows, queries;
  std::vector<float> data, query;

  DataSet(size_t rows, size_t queries) : rows(rows), queries(queries), data(rows * kDimension), query(queries * kDimension) {
    std::mt19937_64 rng(20261215);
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

// The sequences (row i + 1) of the k nearest rows by squared L2 in f64.
std::set<uint64_t> brute_force_top(const DataSet& d, std::span<const float> q) {
  std::vector<std::pair<double, uint64_t>> all(d.rows);
  for (size_t i = 0; i < d.rows; ++i) {
    double sum = 0;
    const auto r = d.row(i);
    for (size_t j = 0; j < kDimension; ++j) {
      const double diff = double{r[j]} - double{q[j]};
      sum += diff * diff;
    }
    all[i] = {sum, i + 1};
  }
  std::partial_sort(all.begin(), all.begin() + kK, all.end());
  std::set<uint64_t> top;
  for (size_t i = 0; i < kK; ++i) top.insert(all[i].second);
  return top;
}

struct Store {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db;
  uint32_t collection = 0;
  std::map<catalog::IndexFamily, uint64_t> indexes;

  Store() {
    db = must(database::open_database(dir.path(), store::pagewal::StoreConfig{1ull << 30}), "open");
    collection = must(db->create_collection("public", "points", {.fields = {{"v", store::Kind::vector(kDimension)}}}),
                      "collection");
    const std::pair<catalog::IndexFamily, uint64_t> families[] = {
        {catalog::IndexFamily::ExactVector, catalog::FEATURE_EXACT_VECTOR},
        {catalog::IndexFamily::QuantizedVector, catalog::FEATURE_QUANTIZED_VECTOR},
        {catalog::IndexFamily::VamanaGraph, catalog::FEATURE_VAMANA}};
    for (const auto& [family, feature] : families) {
      const database::IndexRequest request{.collection = collection,
                                           .name = fmt::format("v{}", static_cast<int>(family)),
                                           .field = "v",
                                           .family = family,
                                           .kind = store::Kind::vector(kDimension),
                                           .features = feature,
                                           .expression = std::nullopt};
      const uint64_t id = must(db->add_index(request), "index");
      auto descriptor = must(db->index_descriptor(id), "descriptor");
      descriptor.lifecycle = {catalog::IndexState::Ready, 0};
      must(db->write_index_descriptor(descriptor), "ready");
      indexes[family] = id;
    }
    must(db->commit(), "commit");
  }

  void put(uint64_t sequence, std::span<const float> v) {
    JsonValue lanes = JsonValue::array();
    for (float x : v) lanes.push_back(double{x});
    must(db->put(collection, fmt::format("k{}", sequence), JsonValue{{"v", std::move(lanes)}}), "put");
  }

  query::plan::PreparedQuery plan(query::QueryOrder order) {
    return must(query::plan::plan_query(*db, query::TypedQuery{collection, {}, std::move(order), std::nullopt,
                                                               std::nullopt, {}}),
                "plan");
  }
  query::rank::QueryPage page(query::plan::PreparedQuery& prepared) {
    return must(query::plan::drive_query_page(kK, prepared, run::QueryBudget{}, nullptr), "page");
  }
};

struct Point {
  double recall = 0;
  double qps = 0;  // per CPU second, the median of the passes
};

// The query rate at `target` recall, interpolated between the two efs
// around it; none when the curve never reaches it.
std::optional<double> qps_at(const std::vector<Point>& curve, double target) {
  for (size_t i = 0; i < curve.size(); ++i) {
    if (curve[i].recall < target) continue;
    if (i == 0) return curve[i].qps;
    const Point& a = curve[i - 1];
    const Point& b = curve[i];
    const double t = b.recall == a.recall ? 1 : (target - a.recall) / (b.recall - a.recall);
    return a.qps + t * (b.qps - a.qps);
  }
  return std::nullopt;
}

template <typename Search>
Point measure(const DataSet& d, const std::vector<std::set<uint64_t>>& truth, Search search) {
  std::vector<double> rates;
  double recall = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    size_t found = 0;
    const double start = cpu_seconds();
    for (size_t q = 0; q < d.queries; ++q) {
      for (uint64_t s : search(d.at(q))) found += truth[q].count(s);
    }
    rates.push_back(double(d.queries) / std::max(cpu_seconds() - start, 1e-9));
    recall = double(found) / double(d.queries * kK);
  }
  return {recall, median(rates)};
}

}  // namespace

int main() {
  const DataSet d(setting("DRAVINO_VECTOR_PAGES_ROWS", 100'000), setting("DRAVINO_VECTOR_PAGES_QUERIES", 200));
  Store s;
  hnswlib::L2Space space{kDimension};
  hnswlib::HierarchicalNSW<float> hnsw(&space, d.rows, 24, 100, 100);
  hnswlib::BruteforceSearch<float> brute(&space, d.rows);
  for (size_t i = 0; i < d.rows; ++i) {
    s.put(i + 1, d.row(i));
    if ((i + 1) % kCommitEvery == 0) must(s.db->commit(), "commit");
    hnsw.addPoint(d.row(i).data(), i + 1);
    brute.addPoint(d.row(i).data(), i + 1);
  }
  must(s.db->commit(), "commit");
  std::vector<std::set<uint64_t>> truth;
  for (size_t q = 0; q < d.queries; ++q) truth.push_back(brute_force_top(d, d.at(q)));
  fmt::print("{} rows of {} lanes, {} queries, k = {}, L2; CPU time, medians of {} passes\n", d.rows, kDimension,
             d.queries, kK, kPasses);

  std::map<std::string, std::vector<Point>> curves;
  fmt::print("{:>4} | {:>22} | {:>22} | {:>22} | qps ratio: quantized vamana\n", "ef", "quantized pages",
             "vamana pages", "hnswlib");
  for (uint64_t ef : kEfs) {
    std::string line = fmt::format("{:>4}", ef);
    for (const auto family : {catalog::IndexFamily::QuantizedVector, catalog::IndexFamily::VamanaGraph}) {
      const Point p = measure(d, truth, [&](std::span<const float> q) {
        auto prepared = s.plan({query::QueryOrder::ApproximateVector{s.indexes[family], VectorMetric::L2, ef,
                                                                     std::vector<float>(q.begin(), q.end())}});
        std::vector<uint64_t> out;
        for (const auto& row : s.page(prepared).rows) out.push_back(row.entity.sequence);
        return out;
      });
      curves[family == catalog::IndexFamily::VamanaGraph ? "vamana" : "quantized"].push_back(p);
      line += fmt::format(" | recall {:.3f} {:>7.1f} qps", p.recall, p.qps);
    }
    hnsw.setEf(ef);
    const Point h = measure(d, truth, [&](std::span<const float> q) {
      auto found = hnsw.searchKnn(q.data(), kK);
      std::vector<uint64_t> out;
      for (; !found.empty(); found.pop()) out.push_back(found.top().second);
      return out;
    });
    curves["hnswlib"].push_back(h);
    line += fmt::format(" | recall {:.3f} {:>7.1f} qps |", h.recall, h.qps);
    for (const char* ours : {"quantized", "vamana"}) line += fmt::format(" {:>9.4f}", curves[ours].back().qps / h.qps);
    fmt::print("{}\n", line);
  }
  const auto theirs = qps_at(curves["hnswlib"], 0.95);
  for (const char* ours : {"quantized", "vamana"}) {
    const auto rate = qps_at(curves[ours], 0.95);
    fmt::print("at recall 0.95: {} {}, hnswlib {}, ratio {}\n", ours,
               rate ? fmt::format("{:.1f} qps", *rate) : "not reached",
               theirs ? fmt::format("{:.1f} qps", *theirs) : "not reached",
               rate && theirs ? fmt::format("{:.4f}", *rate / *theirs) : "-");
  }

  // Exact pages 1 to 5 of each query, beside hnswlib's brute-force top 10.
  std::vector<std::vector<double>> page_seconds(5);
  std::vector<double> brute_seconds;
  const size_t exact_queries = std::min<size_t>(d.queries, 20);
  for (int pass = 0; pass < kPasses; ++pass) {
    std::vector<double> sums(5, 0);
    double brute_sum = 0;
    for (size_t q = 0; q < exact_queries; ++q) {
      const auto lanes = d.at(q);
      auto prepared = s.plan({query::QueryOrder::ExactVector{s.indexes[catalog::IndexFamily::ExactVector],
                                                             VectorMetric::L2,
                                                             std::vector<float>(lanes.begin(), lanes.end())}});
      for (size_t n = 0; n < 5; ++n) {
        const double start = cpu_seconds();
        s.page(prepared);
        sums[n] += cpu_seconds() - start;
      }
      const double start = cpu_seconds();
      brute.searchKnn(lanes.data(), kK);
      brute_sum += cpu_seconds() - start;
    }
    for (size_t n = 0; n < 5; ++n) page_seconds[n].push_back(sums[n] / double(exact_queries));
    brute_seconds.push_back(brute_sum / double(exact_queries));
  }
  const double first = median(page_seconds[0]);
  const double theirs_brute = median(brute_seconds);
  fmt::print("exact pages: hnswlib brute force {:.3f} ms\n", theirs_brute * 1e3);
  for (size_t n = 0; n < 5; ++n) {
    const double t = median(page_seconds[n]);
    fmt::print("  page {}: {:.3f} ms, {:.3f} x page 1, {:.3f} x hnswlib brute force\n", n + 1, t * 1e3, t / first,
               t / theirs_brute);
  }
  return 0;
}

// CREATE INDEX of a Vamana graph over stored rows at several sizes, beside
// hnswlib's build of the same vectors (addPoint, one thread, M = 24,
// ef_construction 100), to show how the build's time grows with the rows.
// The vectors are those of vector_search_bench: 128 lanes around 100
// Gaussian centres, fixed seed. Each size's rows are written into a fresh
// store (no index kept), committed, and then indexed; only the CREATE INDEX
// is timed, in the thread's CPU seconds.
//
// DRAVINO_VAMANA_BUILD_ROWS lists the sizes (default "10000,30000,100000"),
// DRAVINO_VAMANA_BUILD_REPEATS how many builds of each (default 1, the
// median is printed), DRAVINO_VAMANA_BUILD_PEER=0 skips hnswlib.
#include <hnswlib/hnswlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/open.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace {

using namespace dravino::engine::catalog;
using namespace dravino::engine::database;
using namespace dravino::bench;
using dravino::json::JsonValue;
using dravino::engine::store::Kind;

constexpr size_t kDimension = 128;
constexpr size_t kCentres = 100;
constexpr size_t kCommitEvery = 5000;

std::string setting(const char* name, const char* fallback) {
  const char* text = std::getenv(name);
  return text ? text : fallback;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<float> vectors(size_t rows) {
  std::mt19937_64 rng(20261214);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> centres(kCentres * kDimension);
  for (float& x : centres) x = 2.0f * unit(rng);
  std::vector<float> out(rows * kDimension);
  for (size_t i = 0; i < out.size(); i += kDimension) {
    const float* centre = &centres[(rng() % kCentres) * kDimension];
    for (size_t j = 0; j < kDimension; ++j) out[i + j] = centre[j] + unit(rng);
  }
  return out;
}

// The CPU seconds of one CREATE INDEX over `rows` stored rows.
double engine_build(const std::vector<float>& data, size_t rows) {
  dravino::testing::TempDir dir;
  auto db = must(open_database(dir.path(), dravino::engine::store::pagewal::StoreConfig{1ull << 30}), "open");
  const uint32_t collection =
      must(db->create_collection("public", "points", {.fields = {{"v", Kind::vector(kDimension)}}}), "collection");
  for (size_t i = 0; i < rows; ++i) {
    JsonValue lanes = JsonValue::array();
    for (size_t j = 0; j < kDimension; ++j) lanes.push_back(double{data[i * kDimension + j]});
    must(db->put(collection, fmt::format("k{}", i + 1), JsonValue{{"v", std::move(lanes)}}), "put");
    if ((i + 1) % kCommitEvery == 0) must(db->commit(), "commit");
  }
  must(db->commit(), "commit");
  const double began = thread_cpu_seconds();
  must(db->create_index(collection, "v_built", IndexSpec{IndexSpec::Vamana{"v"}}), "create index");
  return thread_cpu_seconds() - began;
}

double peer_build(const std::vector<float>& data, size_t rows) {
  hnswlib::L2Space space{kDimension};
  hnswlib::HierarchicalNSW<float> index(&space, rows, 24, 100, 100);
  const double began = thread_cpu_seconds();
  for (size_t i = 0; i < rows; ++i) index.addPoint(&data[i * kDimension], i + 1);
  return thread_cpu_seconds() - began;
}

}  // namespace

int main() {
  std::vector<size_t> sizes;
  std::stringstream list(setting("DRAVINO_VAMANA_BUILD_ROWS", "10000,30000,100000"));
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
  const size_t repeats = std::max<size_t>(1, std::stoul(setting("DRAVINO_VAMANA_BUILD_REPEATS", "1")));
  const bool peer = setting("DRAVINO_VAMANA_BUILD_PEER", "1") != "0";
  const std::vector<float> data = vectors(*std::max_element(sizes.begin(), sizes.end()));

  fmt::print("{:>8} | {:>10} | {:>10} | {:>10} | {:>7} | {:>12}\n", "rows", "build s", "rows/s", "hnswlib s",
             "ratio", "s per n·ln n");
  for (size_t rows : sizes) {
    std::vector<double> ours, theirs;
    for (size_t r = 0; r < repeats; ++r) {
      ours.push_back(engine_build(data, rows));
      if (peer) theirs.push_back(peer_build(data, rows));
    }
    const double s = median(ours);
    const double t = peer ? median(theirs) : 0;
    fmt::print("{:>8} | {:>10.3f} | {:>10.1f} | {:>10.3f} | {:>7.4f} | {:>12.4e}\n", rows, s, double(rows) / s, t,
               peer ? t / s : 0.0, s / (double(rows) * std::log(double(rows))));
    std::fflush(stdout);
  }
  return 0;
}

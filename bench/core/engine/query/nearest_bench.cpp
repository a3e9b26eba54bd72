// Nearest walks over 10^6 points, uniform over the sphere or in 40
// clusters: k = 10 and 100 nearest from 200 centres drawn like the points,
// without a filter and with one passing a sequence in 20 (counted into the
// walk's tested and passed as the rank stage does). Each iteration is one
// query from a fresh walk; the counters are the rings read and the postings
// taken per query. Neither side syncs; three repetitions: compare the
// medians. With DRAVINO_NEAREST_DUMP set to a directory, the points and
// centres are written there as CSV (id,lon,lat) for the PostGIS peer,
// nearest_vs_postgis, which runs these benchmarks and prints the ratios.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/cursors/nearest_walk.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace nearest_bench {

using namespace dravino::engine;
using namespace dravino::bench;
using dravino::json::JsonValue;
using query::cursors::NearestWalk;
using query::cursors::PreparedDriver;

constexpr int kPoints = 1'000'000;
constexpr int kCentres = 200;
constexpr uint64_t kFilterEvery = 20;

struct Lonlat {
  double lon, lat;
};

// Uniform over the sphere's area, or around 40 fixed cluster centres with a
// spread of about 50 km.
std::vector<Lonlat> draw(bool clustered, int count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Lonlat> hubs;
  std::mt19937_64 hub_rng(7);
  for (int i = 0; i < 40; ++i) hubs.push_back({unit(hub_rng) * 360 - 180, std::asin(unit(hub_rng) * 1.6 - 0.8) * 180 / std::numbers::pi});
  std::normal_distribution<double> spread(0, 0.45);
  std::vector<Lonlat> points;
  for (int i = 0; i < count; ++i) {
    if (!clustered) {
      points.push_back({unit(rng) * 360 - 180, std::asin(unit(rng) * 2 - 1) * 180 / std::numbers::pi});
      continue;
    }
    const Lonlat& hub = hubs[rng() % hubs.size()];
    double lon = hub.lon + spread(rng), lat = std::clamp(hub.lat + spread(rng), -90.0, 90.0);
    if (lon > 180) lon -= 360;
    if (lon < -180) lon += 360;
    points.push_back({lon, lat});
  }
  return points;
}

void dump(const std::vector<Lonlat>& points, const std::string& name) {
  const char* dir = std::getenv("DRAVINO_NEAREST_DUMP");
  if (!dir) return;
  std::ofstream out(std::string(dir) + "/" + name + ".csv");
  for (size_t i = 0; i < points.size(); ++i) out << fmt::format("{},{:.17g},{:.17g}\n", i + 1, points[i].lon, points[i].lat);
}

struct PointSet {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "places", {{{"p", store::Kind::Point}}}), "places");
  catalog::IndexDescriptor index;
  std::vector<Lonlat> centres;

  explicit PointSet(bool clustered) {
    database::IndexRequest request;
    request.collection = collection;
    request.name = "by_p";
    request.field = "p";
    request.family = catalog::IndexFamily::SpatialPoint;
    request.kind = store::Kind::Point;
    request.features = catalog::FEATURE_SPATIAL_POINT;
    request.per_index_tree = true;
    const uint64_t id = must(db->add_index(request), "point index");
    const std::vector<Lonlat> points = draw(clustered, kPoints, clustered ? 2 : 1);
    for (size_t i = 0; i < points.size(); ++i) {
      JsonValue point{{"type", "Point"}, {"coordinates", JsonValue::array({points[i].lon, points[i].lat})}};
      // Sequences run 1, 2, ... in insertion order, as the dump's ids do.
      must(db->put(collection, fmt::format("k{}", i + 1), JsonValue{{"p", std::move(point)}}), "put");
      if ((i + 1) % 20'000 == 0) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
    index = must(db->index_descriptor(id), "descriptor");
    centres = draw(clustered, kCentres, clustered ? 4 : 3);
    dump(points, clustered ? "clustered" : "uniform");
    dump(centres, clustered ? "clustered_centres" : "uniform_centres");
  }
  static PointSet& shared(bool clustered) {
    static PointSet uniform(false);
    if (!clustered) return uniform;
    static PointSet clustered_set(true);
    return clustered_set;
  }
};

// Args: clustered (0/1), k, filtered (0/1).
void BM_Nearest(benchmark::State& state) {
  PointSet& set = PointSet::shared(state.range(0) != 0);
  const uint64_t k = static_cast<uint64_t>(state.range(1));
  const bool filtered = state.range(2) != 0;
  uint64_t queries = 0, rings = 0, postings = 0;
  for (auto _ : state) {
    const Lonlat& c = set.centres[queries++ % set.centres.size()];
    NearestWalk walk(set.index, k, std::nullopt, c.lon, c.lat);
    query::cursors::DriverOpening opening;
    opening.collection = set.collection;
    opening.nearest_walk = &walk;
    auto cursor = must(query::cursors::open_candidate_driver(
                           *set.db, {PreparedDriver::Nearest{std::nullopt, std::nullopt, set.index, c.lon, c.lat}},
                           std::move(opening)),
                       "open");
    run::BudgetMeter meter(run::QueryBudget{});
    for (uint64_t found = 0; found < k;) {
      auto step = must(cursor.step(meter), "step");
      if (!step) break;
      if (filtered) {
        ++walk.tested;
        if (step->entity.sequence % kFilterEvery != 0) continue;
        ++walk.passed;
      }
      ++found;
    }
    rings += walk.rings;
    postings += walk.examined;
  }
  state.counters["rings/query"] = static_cast<double>(rings) / static_cast<double>(queries);
  state.counters["postings/query"] = static_cast<double>(postings) / static_cast<double>(queries);
}
BENCHMARK(BM_Nearest)
    ->ArgNames({"clustered", "k", "filtered"})
    ->ArgsProduct({{0, 1}, {10, 100}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3);

}  // namespace nearest_bench

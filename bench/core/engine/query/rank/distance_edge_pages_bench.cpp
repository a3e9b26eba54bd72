// Distance and Edge pages through the planner and the driver loop.
//  - Distance: 10^5 points uniform over the sphere; the first page of 10
//    nearest from 100 centres, walking outward from the centre (the page
//    stops at its 11th winner) or keying every stored row under the
//    Entities driver (one row read and one geodesic per row).
//  - Edge: one hub reaching 10^4 targets over edges whose "w" is a number,
//    a string or missing; the first page of 10 by "w", ascending.
// Neither side syncs; each run has three repetitions: compare the medians.
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace distance_edge_pages_bench {

using namespace dravino::engine;
using namespace dravino::bench;
using dravino::json::JsonValue;

constexpr int kPoints = 100'000;
constexpr int kTargets = 10'000;
constexpr uint64_t kPage = 10;

struct BenchLonLat {
  double lon, lat;
};

BenchLonLat uniform_point(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  return {unit(rng) * 360 - 180, std::asin(unit(rng) * 2 - 1) * 180 / std::numbers::pi};
}

struct DistanceSet {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "places", {{{"p", store::Kind::Point}}}), "places");
  uint64_t index = 0;

  DistanceSet() {
    database::IndexRequest request;
    request.collection = collection;
    request.name = "by_p";
    request.field = "p";
    request.family = catalog::IndexFamily::SpatialPoint;
    request.kind = store::Kind::Point;
    request.features = catalog::FEATURE_SPATIAL_POINT;
    request.per_index_tree = true;
    index = must(db->add_index(request), "point index");
    std::mt19937_64 rng(1);
    for (int i = 1; i <= kPoints; ++i) {
      const BenchLonLat p = uniform_point(rng);
      JsonValue point{{"type", "Point"}, {"coordinates", JsonValue::array({p.lon, p.lat})}};
      must(db->put(collection, fmt::format("k{}", i), JsonValue{{"p", std::move(point)}}), "put");
      if (i % 20'000 == 0) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
    auto descriptor = must(db->index_descriptor(index), "descriptor");
    descriptor.lifecycle = {catalog::IndexState::Ready, 0};
    must(db->write_index_descriptor(descriptor), "ready");
    must(db->commit(), "commit");
  }
};

// Arg: 1 walks outward from the centre, 0 keys every row.
void BM_DistancePage(benchmark::State& state) {
  static DistanceSet set;
  const bool nearest = state.range(0) != 0;
  std::mt19937_64 rng(3);
  uint64_t candidates = 0, pages = 0;
  for (auto _ : state) {
    const BenchLonLat c = uniform_point(rng);
    const run::DriverChoice choice = nearest ? run::DriverChoice{} : run::DriverChoice{run::DriverChoice::Kind::Entities};
    query::TypedQuery q{set.collection, {}, {query::QueryOrder::Distance{set.index, c.lon, c.lat}}, std::nullopt,
                        std::nullopt, choice};
    auto prepared = must(query::plan::plan_query(*set.db, q), "plan");
    auto page = must(query::plan::drive_query_page(kPage, prepared, run::QueryBudget{}, nullptr), "page");
    candidates += page.work.candidates;
    ++pages;
    benchmark::DoNotOptimize(page.rows.data());
  }
  state.counters["candidates/page"] = static_cast<double>(candidates) / static_cast<double>(pages);
}
BENCHMARK(BM_DistancePage)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(3);

struct EdgeSet {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "towns", {}), "towns");
  store::EntityId hub;

  EdgeSet() {
    must(db->begin_graph_write(), "graph");
    hub = must(db->put(collection, "hub", JsonValue::object()), "hub");
    std::mt19937_64 rng(2);
    for (int i = 1; i <= kTargets; ++i) {
      const auto target = must(db->put(collection, fmt::format("t{}", i), JsonValue::object()), "put");
      JsonValue properties = JsonValue::object();
      if (rng() % 10 < 8) properties["w"] = static_cast<double>(rng() % 100'000) / 8;
      if (rng() % 10 == 8) properties["w"] = "7";
      must(db->link(hub, "road", target, properties), "link");
    }
    must(db->commit(), "commit");
  }
};

void BM_EdgePage(benchmark::State& state) {
  static EdgeSet set;
  for (auto _ : state) {
    query::GraphFilter g;
    g.start = set.hub;
    g.max_results = kTargets + 1;
    query::TypedQuery q{set.collection, {{g}}, {query::QueryOrder::Edge{"w", false}}, std::nullopt, std::nullopt, {}};
    auto prepared = must(query::plan::plan_query(*set.db, q), "plan");
    auto page = must(query::plan::drive_query_page(kPage, prepared, run::QueryBudget{}, nullptr), "page");
    benchmark::DoNotOptimize(page.rows.data());
  }
}
BENCHMARK(BM_EdgePage)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace distance_edge_pages_bench

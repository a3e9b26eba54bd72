// Driver of the independent check of the point walks
// (nearest_vs_geographiclib.py). Fills a point index with clustered,
// duplicated, polar, antimeridian and scattered points, then prints the
// points and what the walks hand out: nearest walks in pages of 1 to 7
// candidates that pass, each page reopened at the last of them as a resumed
// query is, with and without a limit, a radius bound and a filter (a sequence
// divisible by the filter's number, counted into the walk's tested and
// passed as the rank stage does); and Radius and Bbox spatial walks.
// Lines, fields separated by spaces:
//   point SEQ LON LAT
//   nearest LON LAT BOUND|none LIMIT FILTER PAGE = SEQ...   (0: no limit, no filter)
//   radius LON LAT METRES = SEQ...
//   bbox WEST EAST SOUTH NORTH = SEQ...
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/cursors/nearest_walk.h"
#include "core/engine/query/cursors/prepared_driver.h"
#include "core/json/json_value.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace nearest_driver {

namespace {

using namespace dravino;
using namespace dravino::engine;
using query::cursors::DriverOpening;
using query::cursors::NearestWalk;
using query::cursors::PreparedDriver;

std::mt19937_64 rng(41);

double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

const std::pair<double, double> kClusters[] = {{13.4, 52.5}, {179.999, -16.5}, {-70, -89.9}, {2.35, 48.85}};

std::pair<double, double> random_point() {
  switch (pick(0, 6)) {
    case 0: return {uniform(-180, 180), pick(0, 1) ? 90.0 : uniform(89.9, 90)};
    case 1: return {pick(0, 1) ? 180.0 : -180.0, uniform(-89, 89)};
    case 2:
    case 3: {
      const auto [lon, lat] = kClusters[pick(0, 3)];
      return {std::clamp(lon + uniform(-0.02, 0.02), -180.0, 180.0), std::clamp(lat + uniform(-0.02, 0.02), -90.0, 90.0)};
    }
    default: return {uniform(-180, 180), uniform(-90, 90)};
  }
}

template <typename T>
T must(run::QueryResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

}  // namespace

int driver_main(int, char**) {
  dravino::testing::CatalogFixture fixture;
  dravino::testing::TextTable table(fixture, "places", {{"p", store::Kind::Point}});
  auto& db = fixture.db();
  const uint32_t places = table.collection();
  const uint64_t place = dravino::testing::must(dravino::testing::add_point_index(db, places, "p_index", "p", true));

  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 700; ++i) {
    // One point in ten repeats an earlier one exactly.
    const auto p = !points.empty() && pick(0, 9) == 0 ? points[pick(0, int(points.size()) - 1)] : random_point();
    points.push_back(p);
    auto doc = json::parse_json(fmt::format(R"({{"p": {{"type": "Point", "coordinates": [{:.17g}, {:.17g}]}}}})",
                                            p.first, p.second));
    const uint64_t sequence = dravino::testing::must(table.insert(std::move(*doc)));
    std::cout << fmt::format("point {} {:.17g} {:.17g}\n", sequence, p.first, p.second);
  }
  dravino::testing::must(db.commit());
  const auto index = dravino::testing::must(db.index_descriptor(place));

  for (int i = 0; i < 120; ++i) {
    auto [lon, lat] = random_point();
    if (i % 20 == 0) lat = i % 40 ? 90 : -90;
    if (i % 20 == 1) lon = i % 40 == 1 ? 180 : -180;
    const std::optional<double> bound =
        pick(0, 2) == 0 ? std::optional(pick(0, 1) ? uniform(0, 5000) : uniform(0, 3e6)) : std::nullopt;
    const uint64_t limit = pick(0, 1) ? pick(1, 40) : 0;
    const uint64_t filter = pick(0, 2) == 0 ? pick(2, 5) : 0;
    const size_t page = pick(1, 7);
    NearestWalk walk(index, limit, bound, lon, lat);
    const PreparedDriver driver{PreparedDriver::Nearest{bound, std::nullopt, index, lon, lat}};
    std::optional<run::ResumePoint> resume;
    std::string found;
    uint64_t kept = 0;
    for (bool more = true; more && (limit == 0 || kept < limit);) {
      DriverOpening o;
      o.collection = places;
      o.resume = resume ? &*resume : nullptr;
      o.nearest_walk = &walk;
      auto cursor = must(query::cursors::open_candidate_driver(db, driver, std::move(o)));
      run::BudgetMeter meter(run::QueryBudget{});
      // A page holds `page` candidates that pass, as the rank stage's pages
      // do; the next opens after the last of them.
      for (size_t n = 0; n < page && (limit == 0 || kept < limit);) {
        auto candidate = must(cursor.step(meter));
        if (!candidate) {
          more = false;
          break;
        }
        const uint64_t sequence = candidate->entity.sequence;
        if (filter != 0) {
          ++walk.tested;
          if (sequence % filter != 0) continue;
          ++walk.passed;
        }
        found += " " + std::to_string(sequence);
        ++kept;
        ++n;
        const double distance = std::get<query::DriverPosting::Nearest>(candidate->posting->value).distance;
        std::vector<uint8_t> payload;
        for (int shift = 56; shift >= 0; shift -= 8) {
          payload.push_back(static_cast<uint8_t>(std::bit_cast<uint64_t>(distance) >> shift));
        }
        resume = run::ResumePoint{2, std::move(payload), candidate->entity};
      }
    }
    std::cout << fmt::format("nearest {:.17g} {:.17g} {} {} {} {} ={}\n", lon, lat,
                             bound ? fmt::format("{:.17g}", *bound) : "none", limit, filter, page, found);
  }

  const auto walked = [&](const index::spatial::PointFilter& area) {
    const auto cover = dravino::testing::must(area.cover());
    const PreparedDriver driver{PreparedDriver::Spatial{area, index, cover.ranges, 0, cover.fallback_world}};
    DriverOpening o;
    o.collection = places;
    auto cursor = must(query::cursors::open_candidate_driver(db, driver, std::move(o)));
    run::BudgetMeter meter(run::QueryBudget{});
    std::vector<uint64_t> sequences;
    while (auto candidate = must(cursor.step(meter))) sequences.push_back(candidate->entity.sequence);
    std::ranges::sort(sequences);
    std::string text = "=";
    for (uint64_t s : sequences) text += " " + std::to_string(s);
    return text;
  };
  for (int i = 0; i < 60; ++i) {
    const auto [lon, lat] = random_point();
    const double metres = pick(0, 2) == 0 ? uniform(0, 5000) : uniform(0, 3e6);
    std::cout << fmt::format("radius {:.17g} {:.17g} {:.17g} {}\n", lon, lat, metres,
                             walked({index::spatial::PointFilter::Radius{metres, lon, lat}}));
  }
  for (int i = 0; i < 60; ++i) {
    const double west = pick(0, 4) == 0 ? 180.0 * (pick(0, 1) ? 1 : -1) : uniform(-180, 180);
    const double east = pick(0, 4) == 0 ? 180.0 * (pick(0, 1) ? 1 : -1) : uniform(-180, 180);
    double south = uniform(-90, 90), north = uniform(-90, 90);
    if (south > north) std::swap(south, north);
    if (pick(0, 5) == 0) north = 90;
    std::cout << fmt::format("bbox {:.17g} {:.17g} {:.17g} {:.17g} {}\n", west, east, south, north,
                             walked({index::spatial::PointFilter::Bbox{{west, east, south, north}}}));
  }
  return 0;
}

}  // namespace nearest_driver

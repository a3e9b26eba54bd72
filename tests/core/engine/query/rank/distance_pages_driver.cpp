// Driver of the independent check of Distance-ordered pages
// (distance_pages_vs_geographiclib.py). Loads random points (clusters,
// exact repeats, the antimeridian and the poles, with null and missing
// fields among them), prints each row ("point", sequence, longitude,
// latitude; or "nopoint", sequence), then the pages of every run ("pages",
// centre longitude and latitude, route, page size, "=", then
// sequence:distance per row, pages split by "|"): route "nearest" walks
// outward from the centre, "entities" keys every row from its stored field.
#include <fmt/format.h>

#include <iostream>
#include <random>

#include "core/engine/query/plan/plan_query.h"
#include "support/catalog_fixture.h"
#include "support/query_pages.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace distance_pages_driver {

namespace {

using namespace dravino;
using engine::query::QueryOrder;
using engine::query::TypedQuery;
using engine::run::DriverChoice;

int run() {
  dravino::testing::CatalogFixture fixture;
  dravino::testing::TextTable table(fixture, "places", {{"p", engine::store::Kind::Point}});
  const uint64_t index = dravino::testing::must(dravino::testing::add_point_index(fixture.db(), table.collection(), "p_index", "p", true));
  table.set_ready(index);
  std::mt19937_64 rng(46);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 500; ++i) {
    JsonValue doc = JsonValue::object();
    const uint64_t pick = rng() % 20;
    std::pair<double, double> p{unit(rng) * 360 - 180, unit(rng) * 180 - 90};
    if (pick < 6) p = {4.9 + unit(rng) * 0.02, 52.37 + unit(rng) * 0.02};  // one city
    if (pick == 6) p = {rng() % 2 ? 180.0 : -180.0, unit(rng) * 10};
    if (pick == 7) p = {unit(rng) * 360 - 180, rng() % 2 ? 90.0 : -90.0};
    if (pick == 8 && !points.empty()) p = points[rng() % points.size()];
    if (pick == 9) {
      if (rng() % 2) doc["p"] = nullptr;
      const uint64_t sequence = dravino::testing::must(table.insert(doc));
      std::cout << "nopoint " << sequence << "\n";
      continue;
    }
    points.push_back(p);
    doc["p"] = JsonValue{{"type", "Point"}, {"coordinates", {p.first, p.second}}};
    const uint64_t sequence = dravino::testing::must(table.insert(doc));
    std::cout << fmt::format("point {} {:.17g} {:.17g}\n", sequence, p.first, p.second);
  }
  dravino::testing::must(fixture.db().commit());

  std::vector<std::pair<double, double>> centres = {{4.91, 52.38}, {180, 5}, {0, 90}, {-179.9, -89.9}};
  for (int i = 0; i < 4; ++i) centres.push_back(points[rng() % points.size()]);
  for (int i = 0; i < 4; ++i) centres.push_back({unit(rng) * 360 - 180, unit(rng) * 180 - 90});
  for (const auto& [lon, lat] : centres) {
    for (const bool nearest : {true, false}) {
      for (const uint64_t size : {3, 64, 8192}) {
        const DriverChoice choice = nearest ? DriverChoice{} : DriverChoice{DriverChoice::Kind::Entities};
        TypedQuery q{table.collection(), {}, {QueryOrder::Distance{index, lon, lat}}, std::nullopt, std::nullopt,
                     choice};
        auto prepared = dravino::testing::must_query(engine::query::plan::plan_query(fixture.db(), q));
        auto pages = dravino::testing::drive_valued_pages(prepared, size);
        if (!pages) {
          std::cerr << pages.error() << "\n";
          return 1;
        }
        std::string text;
        for (const auto& page : *pages) {
          if (!text.empty()) text += " |";
          for (const auto& row : page.rows) text += fmt::format(" {}:{:.17g}", row.sequence, *row.value);
        }
        std::cout << fmt::format("pages {:.17g} {:.17g} {} {} ={}\n", lon, lat, nearest ? "nearest" : "entities",
                                 size, text);
      }
    }
  }
  return 0;
}

}  // namespace

int driver_main(int, char**) {
  try {
    return run();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace distance_pages_driver

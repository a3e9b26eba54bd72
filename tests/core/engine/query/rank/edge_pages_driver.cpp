// Driver of the independent check of Edge-ordered pages
// (edge_pages_vs_postgres.py). Links a hub to random targets over edges
// whose member "w" holds small integers with many ties, reals, integers
// past 2^53, strings, booleans, null, arrays and objects, or is missing or
// named "W"; prints each edge ("edge", the target's sequence, the
// properties as JSON), then the pages of every run ("pages", "asc" or
// "desc", page size, "=", the sequences of each page split by "|").
#include <fmt/format.h>

#include <iostream>
#include <random>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/json/json_value.h"
#include "support/catalog_fixture.h"
#include "support/query_pages.h"
#include "support/text_table.h"

namespace edge_pages_driver {

namespace {

using namespace dravino;
using engine::query::QueryOrder;
using engine::query::TypedQuery;

JsonValue random_weight(std::mt19937_64& rng) {
  switch (rng() % 12) {
    case 0:
    case 1:
    case 2:
      return static_cast<int64_t>(rng() % 21) - 10;
    case 3:
    case 4:
      return static_cast<double>(static_cast<int64_t>(rng() % 4001) - 2000) / 16;
    case 5:
      return uint64_t{9007199254740992} + rng() % 5;
    case 6:
      return -static_cast<int64_t>(rng() % 3) - 9007199254740992;
    case 7:
      return std::to_string(rng() % 10);
    case 8:
      return rng() % 2 == 0;
    case 9:
      return nullptr;
    case 10:
      return JsonValue::array({1});
    default:
      return JsonValue{{"w", 1}};
  }
}

int run() {
  dravino::testing::CatalogFixture fixture;
  dravino::testing::TextTable table(fixture, "towns", {});
  auto& db = fixture.db();
  dravino::testing::must(db.begin_graph_write());
  const uint32_t collection = table.collection();
  const uint64_t hub = dravino::testing::must(table.insert(JsonValue::object()));
  std::mt19937_64 rng(4646);
  for (int i = 0; i < 400; ++i) {
    JsonValue properties = JsonValue::object();
    const uint64_t shape = rng() % 10;
    if (shape < 8) properties["w"] = random_weight(rng);
    if (shape == 8) properties["W"] = 1;
    if (rng() % 3 == 0) properties["other"] = static_cast<int64_t>(rng() % 5);
    const uint64_t target = dravino::testing::must(table.insert(JsonValue::object()));
    dravino::testing::must(db.link({hub, {collection}}, "road", {target, {collection}}, properties));
    std::cout << "edge " << target << " " << json::render_json(properties) << "\n";
  }
  dravino::testing::must(db.commit());
  for (const bool descending : {false, true}) {
    for (const uint64_t size : {1, 7, 256}) {
      engine::query::GraphFilter g;
      g.start = {hub, {collection}};
      TypedQuery q{collection, {{g}}, {QueryOrder::Edge{"w", descending}}, std::nullopt, std::nullopt, {}};
      auto prepared = dravino::testing::must_query(engine::query::plan::plan_query(db, q));
      auto pages = dravino::testing::drive_valued_pages(prepared, size);
      if (!pages) {
        std::cerr << pages.error() << "\n";
        return 1;
      }
      std::string text;
      for (const auto& page : *pages) {
        if (!text.empty()) text += " |";
        for (const auto& row : page.rows) text += fmt::format(" {}", row.sequence);
      }
      std::cout << fmt::format("pages {} {} ={}\n", descending ? "desc" : "asc", size, text);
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

}  // namespace edge_pages_driver

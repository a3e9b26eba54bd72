// Driver of the independent check of searches under node predicates
// (node_search_vs_networkx.py). Two collections "a" and "b", each with an
// Int field n (sometimes NULL) under a scalar index and a point field p
// under a point index, random typed edges t1..t3 between their documents,
// then random searches from minimum = maximum depth d under one or two node
// predicates of the four forms. Lines, fields separated by spaces:
//   node C SEQ N|null LON LAT
//   edge C1 SEQ1 TYPE C2 SEQ2
//   search C SEQ DIRECTION TYPE|- D ; PREDICATE [; PREDICATE] = C:SEQ ...
// where C is 0 for "a", 1 for "b" and a predicate is one of
//   eq C V | range C LOW HIGH | bbox C WEST EAST SOUTH NORTH | radius C LON LAT METRES
// (ranges include both ends) and the answer is the search's entities in
// order, or "ERR" and the error.
#include <fmt/format.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/engine/query/filters/node_predicates.h"
#include "core/engine/query/graph_search.h"
#include "core/engine/query/membership/point_members.h"
#include "core/engine/query/membership/range_members.h"
#include "core/engine/query/scalar_filter.h"
#include "core/engine/store/scalar_key.h"
#include "core/json/json_value.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace node_search_driver {

namespace {

using namespace dravino;
using namespace dravino::engine;
using query::cursors::NodePredicate;
using index::spatial::PointFilter;

std::mt19937_64 rng(20260301);

double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

template <typename T>
T must(run::QueryResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

struct Collection {
  uint32_t id = 0;
  uint64_t number_index = 0, place_index = 0;
  catalog::IndexDescriptor number, place;  // read once the documents are in
  std::vector<uint64_t> sequences;
};

std::vector<uint8_t> int_key(int64_t v) {
  const JsonValue value(v);
  return dravino::testing::must(store::ScalarKey::encode_value(store::Kind::Int, &value));
}

// One random predicate over collection `c`, its set built now, and its words.
std::pair<NodePredicate, std::string> random_predicate(database::Database& db, const std::vector<Collection>& all,
                                                       int c) {
  const Collection& on = all[static_cast<size_t>(c)];
  run::BudgetMeter meter(run::QueryBudget{});
  constexpr auto step = run::BudgetMeter::Step::Deadline;
  switch (pick(0, 3)) {
    case 0: {
      const int v = pick(0, 3);
      return {{NodePredicate::Equal{on.number, int_key(v)}}, fmt::format("eq {} {}", c, v)};
    }
    case 1: {
      int low = pick(0, 3), high = pick(0, 3);
      if (low > high) std::swap(low, high);
      const auto bound = [](int64_t v) {
        return query::ScalarBound{query::KeyBound::Kind::Included, query::ScalarValue{v}};
      };
      auto range = must(query::compile_scalar_filter(store::Kind::Int,
                                                     {query::ScalarFilter::Range{bound(low), bound(high)}}));
      auto set = must(query::membership::collect_scalar_range_members(db, on.number, range, meter, step));
      return {{NodePredicate::Scalar{on.number, std::move(set), std::move(range)}},
              fmt::format("range {} {} {}", c, low, high)};
    }
    case 2: {
      const double west = uniform(-0.2, 1.2), south = uniform(-0.2, 1.2);
      const double east = west + uniform(0.2, 1), north = south + uniform(0.2, 1);
      const PointFilter filter{PointFilter::Bbox{{west, east, south, north}}};
      auto set = must(query::membership::collect_radius_members(db, on.place, filter, meter, step));
      return {{NodePredicate::Point{on.place, std::move(set), filter}},
              fmt::format("bbox {} {:.17g} {:.17g} {:.17g} {:.17g}", c, west, east, south, north)};
    }
    default: {
      const double lon = uniform(0, 1), lat = uniform(0, 1), metres = uniform(20'000, 120'000);
      const PointFilter filter{PointFilter::Radius{metres, lon, lat}};
      auto set = must(query::membership::collect_radius_members(db, on.place, filter, meter, step));
      return {{NodePredicate::Point{on.place, std::move(set), filter}},
              fmt::format("radius {} {:.17g} {:.17g} {:.17g}", c, lon, lat, metres)};
    }
  }
}

}  // namespace

int driver_main(int, char**) {
  dravino::testing::CatalogFixture fixture;
  auto& db = fixture.db();
  dravino::testing::must(db.begin_graph_write());
  std::vector<dravino::testing::TextTable> tables;
  std::vector<Collection> all;
  for (const char* name : {"a", "b"}) {
    tables.emplace_back(fixture, name, std::vector<store::Column>{{"n", store::Kind::Int}, {"p", store::Kind::Point}});
    Collection c;
    c.id = tables.back().collection();
    c.number_index = fixture.add_scalar_index(c.id, std::string(name) + "_n", "n", store::Kind::Int, true);
    c.place_index =
        dravino::testing::must(dravino::testing::add_point_index(db, c.id, std::string(name) + "_p", "p", false));
    all.push_back(c);
  }
  for (size_t c = 0; c < all.size(); ++c) {
    for (int i = pick(8, 16); i > 0; --i) {
      const std::string n = pick(0, 6) == 0 ? "null" : std::to_string(pick(0, 3));
      const double lon = uniform(0, 1), lat = uniform(0, 1);
      auto doc = json::parse_json(
          fmt::format(R"({{"n": {}, "p": {{"type": "Point", "coordinates": [{:.17g}, {:.17g}]}}}})", n, lon, lat));
      const uint64_t sequence = dravino::testing::must(tables[c].insert(std::move(*doc)));
      all[c].sequences.push_back(sequence);
      std::cout << fmt::format("node {} {} {} {:.17g} {:.17g}\n", c, sequence, n, lon, lat);
    }
  }
  const auto random_node = [&] {
    const size_t c = static_cast<size_t>(pick(0, 1));
    const auto& s = all[c].sequences;
    return std::pair{c, s[static_cast<size_t>(pick(0, static_cast<int>(s.size()) - 1))]};
  };
  const auto entity = [&](std::pair<size_t, uint64_t> node) {
    return store::EntityId{node.second, {all[node.first].id}};
  };
  const int edges = pick(60, 160);
  for (int i = 0; i < edges; ++i) {
    const auto from = random_node();
    const auto to = pick(0, 9) == 0 ? from : random_node();
    const int type = i < 3 ? i + 1 : pick(1, 3);  // every type named at least once
    dravino::testing::must(db.link(entity(from), fmt::format("t{}", type), entity(to), JsonValue::object()));
    std::cout << fmt::format("edge {} {} t{} {} {}\n", from.first, from.second, type, to.first, to.second);
  }
  dravino::testing::must(db.commit());
  for (Collection& c : all) {
    c.number = dravino::testing::must(db.index_descriptor(c.number_index));
    c.place = dravino::testing::must(db.index_descriptor(c.place_index));
  }

  for (int i = 0; i < 1500; ++i) {
    const auto start = random_node();
    query::GraphTraversal t;
    t.start = entity(start);
    t.direction = static_cast<uint8_t>(pick(0, 2));
    // Type ids follow the order of first use, so each is looked up by name.
    const int type = pick(0, 3);
    if (type) t.edge_type = *dravino::testing::must(db.edge_type_id(fmt::format("t{}", type)));
    t.min_depth = t.max_depth = static_cast<uint64_t>(pick(0, 3));
    t.include_start = true;
    std::vector<NodePredicate> predicates;
    std::string words;
    // Mostly one predicate; a second names the same collection, so that
    // something may still pass.
    const int on = pick(0, 1);
    for (int p = pick(0, 3) == 0 ? 2 : 1; p > 0; --p) {
      auto [predicate, text] = random_predicate(db, all, on);
      predicates.push_back(std::move(predicate));
      words += " ; " + text;
    }
    query::filters::GraphNodePredicates tested(predicates);
    t.node_predicates = &tested;
    run::BudgetMeter meter(run::QueryBudget{});
    auto result = query::run_graph_search(db, t, false, meter, run::BudgetMeter::Step::InterruptThenDeadline);
    std::string answer;
    if (!result) {
      answer = "ERR " + result.error().display();
    } else {
      for (const auto& e : result->entities) {
        answer += fmt::format("{}{}:{}", answer.empty() ? "" : " ", e.collection.value == all[0].id ? 0 : 1,
                              e.sequence);
      }
    }
    std::cout << fmt::format("search {} {} {} {} {}{} = {}\n", start.first, start.second, t.direction,
                             type ? fmt::format("t{}", type) : "-", t.min_depth, words, answer);
  }
  return 0;
}

}  // namespace node_search_driver

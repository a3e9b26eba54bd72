// The driver of bfs_vs_networkx.py: opens a database in the directory argv[1]
// with the graph turned on, edge types t1..t3 and graph context g1. With
// argv[2] "nosets" an edge of a collection of its own is written first and
// committed, so the database keeps no endpoint sets and endpoint lists walk
// the adjacency. Then it reads one command a line (tab-separated fields) and
// answers one line each, or "ERR" and the error's display text: the graph
// commands of support/graph_commands.h, and
//
//   bfs C K DIRECTION TYPE|- MIN MAX     the entities the search answers, with
//                                        the start included, as C:K in order
//   endpoints C TYPE DIRECTION           the keys endpoint_entities answers
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/query/graph_search.h"
#include "support/catalog_fixture.h"
#include "support/graph_commands.h"

namespace bfs_driver {

namespace {

using namespace dravino::engine;
using database::Database;
using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using store::EntityId;

using dravino::testing::GraphNames;

EdgeTypeId type_of(const std::string& name) { return EdgeTypeId{std::stoull(name.substr(1))}; }

Result<std::string> apply(Database& db, GraphNames& names, const std::vector<std::string>& f) {
  if (auto shared = dravino::testing::apply_graph_command(db, names, f)) return std::move(*shared);
  const std::string& op = f.at(0);
  if (op == "endpoints") {
    auto listed = db.endpoint_entities(names.collections.at(f.at(1)), type_of(f.at(2)),
                                       static_cast<uint8_t>(std::stoul(f.at(3))), {}, nullptr);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::string out;
    for (const auto& e : *listed) out += (out.empty() ? "" : " ") + names.name(e);
    return out;
  }
  if (op == "bfs") {
    query::GraphTraversal t;
    t.start = names.entity(f.at(1), f.at(2));
    t.direction = static_cast<uint8_t>(std::stoul(f.at(3)));
    if (f.at(4) != "-") t.edge_type = type_of(f.at(4));
    t.min_depth = std::stoull(f.at(5));
    t.max_depth = std::stoull(f.at(6));
    t.include_start = true;
    run::BudgetMeter meter(run::QueryBudget{});
    auto result = query::run_graph_search(db, t, false, meter, run::BudgetMeter::Step::InterruptThenDeadline);
    if (!result) return std::unexpected(std::move(result.error()).into_engine());
    std::string out;
    for (const auto& e : result->entities) out += (out.empty() ? "" : " ") + names.name(e);
    return out;
  }
  return std::unexpected(Error::invalid_input("unknown driver command " + op));
}

std::unique_ptr<Database> open(const std::string& directory) {
  auto db = database::open_database(directory, store::pagewal::StoreConfig{});
  if (!db) {
    std::cerr << "open: " << db.error().display() << "\n";
    std::exit(3);
  }
  return std::move(*db);
}

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto db = open(argv[1]);
  dravino::testing::add_graph_names(*db, 3, 1);
  if (std::string(argv[2]) == "nosets") {
    // An edge before the first edge write decides: no endpoint sets.
    const uint32_t own = *db->create_collection("public", "driver_own", {});
    const EntityId e = *db->put(own, "e", dravino::JsonValue::object());
    const auto properties = *index::graph::encode_edge_properties(dravino::JsonValue::object());
    if (!db->put_edge_entries(EdgeKey{e, EdgeTypeId{1}, e, GraphContextId{0}}, properties) || !db->commit()) return 4;
    db.reset();
    db = open(argv[1]);
  }
  GraphNames names;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto answer = apply(*db, names, dravino::testing::command_fields(line));
    std::cout << (answer ? *answer : "ERR\t" + answer.error().display()) << "\n" << std::flush;
  }
  return db->has_feature(catalog::FEATURE_ENDPOINT_SETS) == (std::string(argv[2]) == "sets") ? 0 : 5;
}

}  // namespace bfs_driver

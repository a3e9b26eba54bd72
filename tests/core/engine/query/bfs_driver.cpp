// The driver of bfs_vs_networkx.py: opens a database in the directory argv[1]
// with the graph turned on, edge types t1..t3 and graph context g1. With
// argv[2] "nosets" an edge of a collection of its own is written first and
// committed, so the database keeps no endpoint sets and endpoint lists walk
// the adjacency. Then it reads one command a line (tab-separated fields) and
// answers one line each, or "ERR" and the error's display text:
//
//   collection NAME                      its id
//   put C KEY                            the new document's sequence
//   link C1 K1 TYPE C2 K2                0 (an id-less edge of the base graph)
//   dup C1 K1 TYPE C2 K2                 the id of one more parallel edge
//   ctx C1 K1 TYPE C2 K2                 0 (an edge of context g1)
//   bfs C K DIRECTION TYPE|- MIN MAX     the entities the search answers, with
//                                        the start included, as C:K in order
//   endpoints C TYPE DIRECTION           the keys endpoint_entities answers
//   commit                               0
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/query/graph_search.h"
#include "support/catalog_fixture.h"

namespace {

using namespace dravino::engine;
using database::Database;
using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using store::EntityId;
using dravino::json::JsonValue;

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

struct Names {
  std::map<std::string, uint32_t> collections;
  std::map<uint32_t, std::string> collection_names;
  std::map<std::pair<uint32_t, std::string>, EntityId> documents;
  std::map<std::pair<uint32_t, uint64_t>, std::string> keys;

  EntityId entity(const std::string& collection, const std::string& key) const {
    return documents.at({collections.at(collection), key});
  }
  std::string name(const EntityId& e) const {
    return collection_names.at(e.collection.value) + ":" + keys.at({e.collection.value, e.sequence});
  }
};

EdgeTypeId type_of(const std::string& name) { return EdgeTypeId{std::stoull(name.substr(1))}; }

Result<std::string> apply(Database& db, Names& names, const std::vector<std::string>& f) {
  const std::string& op = f.at(0);
  const auto edge = [&](uint64_t context) {
    return EdgeKey{names.entity(f.at(1), f.at(2)), type_of(f.at(3)), names.entity(f.at(4), f.at(5)),
                   GraphContextId{context}};
  };
  static const std::vector<uint8_t> no_properties = *index::graph::encode_edge_properties(dravino::JsonValue::object());
  if (op == "collection") {
    auto id = db.create_collection("public", f.at(1), {});
    if (!id) return std::unexpected(std::move(id.error()));
    names.collections[f.at(1)] = *id;
    names.collection_names[*id] = f.at(1);
    return std::to_string(*id);
  }
  if (op == "put") {
    const uint32_t collection = names.collections.at(f.at(1));
    auto id = db.put(collection, f.at(2), dravino::JsonValue::object());
    if (!id) return std::unexpected(std::move(id.error()));
    names.documents[{collection, f.at(2)}] = *id;
    names.keys[{collection, id->sequence}] = f.at(2);
    return std::to_string(id->sequence);
  }
  if (op == "link") {
    auto linked =
        db.link(names.entity(f.at(1), f.at(2)), f.at(3), names.entity(f.at(4), f.at(5)), dravino::JsonValue::object());
    if (!linked) return std::unexpected(std::move(linked.error()));
    return std::string("0");
  }
  if (op == "dup") {
    auto written = db.allocate_edge_id(edge(0), no_properties);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::to_string(written->second);
  }
  if (op == "ctx") {
    auto written = db.write_new_edge(edge(1), no_properties, false);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::string("0");
  }
  if (op == "commit") {
    if (auto r = db.commit(); !r) return std::unexpected(std::move(r.error()));
    return std::string("0");
  }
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

int main(int argc, char** argv) {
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
  Names names;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto answer = apply(*db, names, fields_of(line));
    std::cout << (answer ? *answer : "ERR\t" + answer.error().display()) << "\n" << std::flush;
  }
  return db->has_feature(catalog::FEATURE_ENDPOINT_SETS) == (std::string(argv[2]) == "sets") ? 0 : 5;
}

// The commands the graph drivers of the networkx checks share: a script
// names collections, documents and typed edges by text, one tab-separated
// command a line, and the driver answers each on one line.
//
//   collection NAME                      its id
//   put C KEY                            the new document's sequence
//   link C1 K1 TYPE C2 K2                0 (an id-less edge of the base graph)
//   dup C1 K1 TYPE C2 K2                 the id of one more parallel edge
//   ctx C1 K1 TYPE C2 K2                 0 (an edge of graph context 1)
//   commit                               0
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/database/database.h"

namespace dravino::testing {

// The script's names of collections and documents, both ways.
struct GraphNames {
  std::map<std::string, uint32_t> collections;
  std::map<uint32_t, std::string> collection_names;
  std::map<std::pair<uint32_t, std::string>, engine::store::EntityId> documents;
  std::map<std::pair<uint32_t, uint64_t>, std::string> keys;

  engine::store::EntityId entity(const std::string& collection, const std::string& key) const;
  // "C:K".
  std::string name(const engine::store::EntityId& e) const;
};

// The fields of one command line.
std::vector<std::string> command_fields(const std::string& line);

// The answer to one of the commands above; nullopt for another command.
std::optional<engine::Result<std::string>> apply_graph_command(engine::database::Database& db, GraphNames& names,
                                                               const std::vector<std::string>& fields);

}  // namespace dravino::testing

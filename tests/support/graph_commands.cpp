/*
 * Runs script commands against a database and keeps track of what the script's names stand for.
 * The first field picks the command; the others are looked up in the name maps. Those maps are
 * filled only after the database accepts a collection or document, so a collection must come
 * before its documents and both ends before their edge. Engine errors are returned, while an
 * unknown name throws from at().
 */
#include "support/graph_commands.h"

#include <sstream>

#include "core/engine/index/graph/edge_properties.h"

namespace dravino::testing {

using engine::catalog::EdgeKey;
using engine::catalog::EdgeTypeId;
using engine::catalog::GraphContextId;
using engine::store::EntityId;

EntityId GraphNames::entity(const std::string& collection, const std::string& key) const {
  return documents.at({collections.at(collection), key});
}

std::string GraphNames::name(const EntityId& e) const {
  return collection_names.at(e.collection.value) + ":" + keys.at({e.collection.value, e.sequence});
}

// An empty field between two tabs is kept, but a trailing tab adds none. An empty line gives no
// fields at all, and the command lookup would then throw.
std::vector<std::string> command_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::optional<engine::Result<std::string>> apply_graph_command(engine::database::Database& db, GraphNames& names,
                                                               const std::vector<std::string>& f) {
  const std::string& op = f.at(0);
  // Types are named t1, t2, ...: their ids.
  const auto edge = [&](uint64_t context) {
    // Dropping the first letter leaves the id: t12 is edge type 12.
    return EdgeKey{names.entity(f.at(1), f.at(2)), EdgeTypeId{std::stoull(f.at(3).substr(1))},
                   names.entity(f.at(4), f.at(5)), GraphContextId{context}};
  };
  const auto answer = [](auto result, auto value) -> engine::Result<std::string> {
    if (!result) return std::unexpected(std::move(result.error()));
    return value(*result);
  };
  static const std::vector<uint8_t> no_properties =
      *engine::index::graph::encode_edge_properties(JsonValue::object());
  if (op == "collection") {
    auto id = db.create_collection("public", f.at(1), {});
    if (id) {
      names.collections[f.at(1)] = *id;
      names.collection_names[*id] = f.at(1);
    }
    return answer(std::move(id), [](uint32_t v) { return std::to_string(v); });
  }
  if (op == "put") {
    const uint32_t collection = names.collections.at(f.at(1));
    auto id = db.put(collection, f.at(2), JsonValue::object());
    if (id) {
      names.documents[{collection, f.at(2)}] = *id;
      names.keys[{collection, id->sequence}] = f.at(2);
    }
    return answer(std::move(id), [](const EntityId& v) { return std::to_string(v.sequence); });
  }
  if (op == "link") {
    // The type goes in by name here, but by number in dup and ctx. They mean the same type only if
    // the database gave tN the id N.
    return answer(db.link(names.entity(f.at(1), f.at(2)), f.at(3), names.entity(f.at(4), f.at(5)),
                          JsonValue::object()),
                  [](const auto&) { return std::string("0"); });
  }
  if (op == "dup") {
    return answer(db.allocate_edge_id(edge(0), no_properties),
                  [](const auto& written) { return std::to_string(written.second); });
  }
  if (op == "ctx") {
    return answer(db.write_new_edge(edge(1), no_properties, false), [](const auto&) { return std::string("0"); });
  }
  if (op == "commit") {
    auto committed = db.commit();
    if (!committed) return std::unexpected(std::move(committed.error()));
    return std::string("0");
  }
  return std::nullopt;
}

}  // namespace dravino::testing

/*
 * Creates, removes, lists and counts graph edges between documents addressed by collection name
 * and key. Each address is first turned into an entity id by resolve_edge_endpoints, since the
 * engine's edge calls work on ids. Links and unlinks run in guarded_transaction and report the
 * affected edge type to the WriterGuard; neighbour lists and counts use the read path. Neighbours
 * come back from the engine as ids, so document_neighbours loads each row and collection name to
 * build its answer.
 */
#include "capi/api/edges.h"

#include <fmt/format.h>

#include "capi/api/collections.h"
#include "capi/api/documents.h"
#include "capi/api/writer_guard.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/index/graph/neighbour_request.h"

namespace dravino::capi::api {

using engine::store::EntityId;

// Absence is an error at both steps, unlike in the document reads: an edge needs two existing
// ends, so there is no empty result for callers to handle.
FfiResult<EntityId> resolve_edge_endpoints(Database& database, const DocumentAddress& document) {
  auto collection = resolve_collection_arg(database, document.collection);
  if (!collection) return std::unexpected(std::move(collection.error()));
  auto found = from_engine(database.entity_by_external_key(*collection, document.key));
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(FfiError::missing_row(document.key, document.collection));
  return (*found)->id;
}

FfiResult<engine::catalog::EdgeKey> link_in(Database& database, const DocumentAddress& from,
                                            std::string_view edge_type, const DocumentAddress& to,
                                            const JsonValue& properties) {
  // Both ends are resolved before begin_graph_write, so an address that names no row fails before
  // any graph work has begun. The caller must already hold the write open.
  auto source = resolve_edge_endpoints(database, from);
  if (!source) return std::unexpected(std::move(source.error()));
  auto destination = resolve_edge_endpoints(database, to);
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (auto r = from_engine(database.begin_graph_write()); !r) return std::unexpected(std::move(r.error()));
  return from_engine(database.link(*source, edge_type, *destination, properties));
}

FfiResult<void> link_documents(Db& db, const DocumentAddress& from, std::string_view edge_type,
                               const DocumentAddress& to, const JsonValue& properties) {
  return guarded_transaction(db, [&](WriterGuard& guard) -> FfiResult<void> {
    auto linked = link_in(guard.database(), from, edge_type, to, properties);
    if (!linked) return std::unexpected(std::move(linked.error()));
    // The type is touched only after the link succeeded, with the id taken from the returned edge
    // key, so no second lookup by name is needed.
    guard.touch_edge_type(linked->edge_type);
    return {};
  });
}

FfiResult<bool> unlink_documents(Db& db, const DocumentAddress& from, std::string_view edge_type,
                                 const DocumentAddress& to) {
  return guarded_transaction(db, [&](WriterGuard& guard) -> FfiResult<bool> {
    Database& database = guard.database();
    // One key tells whether any edge exists; without one nothing is named.
    auto any = from_engine(database.has_edges());
    // This returns either the engine's error or a plain false. It comes before the addresses are
    // resolved, so on a database without edges an unknown collection or key gives false, while the
    // same call fails once any edge exists.
    if (!any || !*any) return any;
    auto source = resolve_edge_endpoints(database, from);
    if (!source) return std::unexpected(std::move(source.error()));
    auto destination = resolve_edge_endpoints(database, to);
    if (!destination) return std::unexpected(std::move(destination.error()));
    auto removed = from_engine(database.unlink(*source, edge_type, *destination));
    // The type id is needed only to tell a listener. The name lookup is skipped when nothing was
    // removed or nobody listens.
    if (removed && *removed && guard.capture().listening()) {
      // The unlink found the edge, so its type has an id.
      auto type = from_engine(database.edge_type_id(edge_type));
      if (!type) return std::unexpected(std::move(type.error()));
      if (*type) guard.touch_edge_type(**type);
    }
    return removed;
  });
}

FfiResult<JsonValue> document_neighbours(Db& db, const DocumentAddress& start,
                                         std::optional<std::string_view> edge_type, uint8_t direction, uint64_t limit) {
  // The bound itself is allowed: 256 passes and 257 is refused. Refusing instead of trimming the
  // limit keeps a caller from taking a shortened list for a complete one.
  if (limit > MAX_NEIGHBOUR_LIMIT) {
    return std::unexpected(
        FfiError::refused(fmt::format("dravino_neighbours with limit {}", limit),
                          fmt::format("a neighbour answer is complete or refused, and the bound is {} edges "
                                      "(docs/core/GRAPH_CONTRACT.md §4.1); a wider walk is GRAPH_TABLE",
                                      MAX_NEIGHBOUR_LIMIT)));
  }
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  Database& database = path->database;
  // The start is resolved before the check for edges, so a missing start document is an error even
  // on a database that has none.
  auto entity = resolve_edge_endpoints(database, start);
  if (!entity) return std::unexpected(std::move(entity.error()));
  JsonValue answer = JsonValue::array();
  auto any = from_engine(database.has_edges());
  if (!any) return std::unexpected(std::move(any.error()));
  if (!*any) return answer;
  std::optional<engine::catalog::EdgeTypeId> type;
  // Without a type name `type` stays empty and the request carries no type filter. A name that has
  // no id cannot belong to an edge, so it gives an empty array and not an error.
  if (edge_type) {
    auto id = from_engine(database.edge_type_id(*edge_type));
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) return answer;
    type = *id;
  }
  auto found = from_engine(database.neighbours({*entity, {}, type, direction, limit}));
  if (!found) return std::unexpected(std::move(found.error()));
  // The neighbours come by collection: one name lookup for each.
  std::optional<std::pair<uint32_t, std::string>> collection;
  // Only the last collection name is kept. Neighbours in collections 3, 3, 5 cost two lookups;
  // another order would still give right names, but with more lookups.
  for (const EntityId& neighbour : *found) {
    auto row = from_engine(database.get_entity_row(neighbour));
    if (!row) return std::unexpected(std::move(row.error()));
    // A neighbour whose row is absent is passed over, so the answer can hold fewer entries than
    // the engine returned ids.
    if (!*row) continue;
    if (!collection || collection->first != neighbour.collection.value) {
      auto info = from_engine(database.collection_info(neighbour.collection.value));
      if (!info) return std::unexpected(std::move(info.error()));
      collection.emplace(neighbour.collection.value, std::move(info->name));
    }
    // The key is copied out before the row is moved, because row_to_json erases the key column it
    // is read from.
    std::string key = (**row)[std::string(engine::catalog::KEY_COLUMN)].get<std::string>();
    JsonValue document = row_to_json(std::move(**row), key);
    answer.push_back({{"collection", collection->second}, {"document", std::move(document)}, {"key", key}});
  }
  return answer;
}

FfiResult<uint64_t> count_edges(Db& db) {
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  return from_engine(path->database.count_edges());
}

}  // namespace dravino::capi::api

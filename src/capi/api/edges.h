// The edge operations of a handle: typed, directed edges of the base graph
// between documents named by collection (schema `public`) and external key.
// Links and unlinks are transactions of their own; neighbour lists and edge
// counts read on the handle's read path.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "capi/api/db.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/json/json_value.h"

namespace dravino::capi::api {

// A document as the edge calls name it.
struct DocumentAddress {
  std::string_view collection;
  std::string_view key;
};

// The document's entity: "collection `{}` is not in the catalog", "no row
// `{key}` in collection `{collection}`" or the engine's failure.
FfiResult<engine::store::EntityId> resolve_edge_endpoints(Database& database, const DocumentAddress& document);

// Creates or rewrites the edge (from, type, to) with `properties`.
FfiResult<void> link_documents(Db& db, const DocumentAddress& from, std::string_view edge_type,
                               const DocumentAddress& to, const JsonValue& properties);
// The same inside a write the caller holds open; the edge's key.
FfiResult<engine::catalog::EdgeKey> link_in(Database& database, const DocumentAddress& from,
                                            std::string_view edge_type, const DocumentAddress& to,
                                            const JsonValue& properties);
// Whether an edge of the tuple was removed; false, naming nothing, on a
// database without edges.
FfiResult<bool> unlink_documents(Db& db, const DocumentAddress& from, std::string_view edge_type,
                                 const DocumentAddress& to);

inline constexpr uint64_t MAX_NEIGHBOUR_LIMIT = 256;

// The distinct documents at the other end of the start's edges (direction
// 0 outgoing, 1 incoming, any other both), each as {"collection",
// "document", "key"}, in the order of their collections and sequences. A
// limit over 256 is refused before anything is read.
FfiResult<JsonValue> document_neighbours(Db& db, const DocumentAddress& start,
                                         std::optional<std::string_view> edge_type, uint8_t direction, uint64_t limit);

// Every edge of the database, of every context and type.
FfiResult<uint64_t> count_edges(Db& db);

}  // namespace dravino::capi::api

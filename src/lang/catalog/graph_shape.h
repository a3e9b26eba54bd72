// GraphShape: what the graph views show of the graph: the name dictionary,
// read in name order with its stored form checked, and the triples of
// (context, edge type, source collection, destination collection) found by
// an edge walk that touches one edge per run of edges sharing a source
// entity, context, edge type and destination collection, so that its cost
// follows the graph's shape and not its edge count. The walk stops after a
// bounded number of descents and says so.
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::database {
class Database;
}  // namespace dravino::engine::database

namespace dravino::lang::catalog {

// The edge walk's bound, and the dictionary scan's (two kinds of 4096).
inline constexpr uint64_t EDGE_WALK_DESCENTS = 65536;
inline constexpr uint64_t GRAPH_NAME_ENTRIES = 8192;

struct EdgeTriple {
  uint64_t context = 0;
  uint64_t edge_type = 0;
  uint32_t source = 0;  // collection ids
  uint32_t destination = 0;
  auto operator<=>(const EdgeTriple&) const = default;
};

struct GraphShape {
  std::vector<std::pair<uint64_t, std::string>> edge_types;  // (id, name) by name bytes
  std::vector<std::pair<uint64_t, std::string>> contexts;
  std::set<EdgeTriple> triples;  // by context, type, source, destination id
  uint64_t descents = 0;         // edges the walk sought, one per run
  bool walk_stopped = false;     // the walk reached EDGE_WALK_DESCENTS
};

// The dictionary into `shape`; nothing without the graph feature. Corrupt
// "graph name lookup key", "graph name dictionary bound exceeded", "graph
// name lookup encoding" or "graph name lookup value" for a damaged entry.
engine::Result<void> read_graph_names(engine::database::Database& db, GraphShape& shape);
// The triples into `shape`; nothing without the graph feature. Corrupt
// "stored edge has unknown type/context identity" for an edge the graph
// header does not know.
engine::Result<void> walk_edge_shapes(engine::database::Database& db, GraphShape& shape);

}  // namespace dravino::lang::catalog

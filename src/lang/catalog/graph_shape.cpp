/*
 * Reads the two parts of the graph that the catalog views need: the dictionary of edge type and
 * context names, and the distinct combinations of context, type and end collections among the
 * stored edges. The second part jumps from group to group by seeking, instead of reading every
 * edge. Both fill a GraphShape owned by the caller, and on an error it may already hold part of
 * the result.
 */
#include "lang/catalog/graph_shape.h"

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/unicode/utf8.h"
#include "lang/catalog/catalog_snapshot.h"

namespace dravino::lang::catalog {
namespace {

using engine::Error;
using engine::Result;
using engine::catalog::GraphNameKind;
using engine::database::Database;
namespace store = engine::store;
namespace tag = engine::catalog::tag;

// One lookup entry, 12 kind name -> I(id), checked in the order a damaged
// entry is reported.
Result<void> take_graph_name(const kernel::EntryView& entry, uint64_t taken, GraphShape& shape) {
  const std::span<const uint8_t> key = entry.key;
  // Byte 0 is the tag, byte 1 the kind and the rest the name, so a key of two bytes passes this
  // test with an empty name.
  if (key.size() < 2 || key[1] > static_cast<uint8_t>(GraphNameKind::Context)) {
    return std::unexpected(Error::corrupt("graph name lookup key"));
  }
  // Taken counts the entries accepted so far, for both kinds together; the entry that would exceed
  // the bound is refused before it is stored.
  if (taken >= GRAPH_NAME_ENTRIES) return std::unexpected(Error::corrupt("graph name dictionary bound exceeded"));
  const std::string_view name(reinterpret_cast<const char*>(key.data() + 2), key.size() - 2);
  if (!unicode::is_utf8(name)) return std::unexpected(Error::corrupt("graph name lookup encoding"));
  size_t position = 0;
  auto id = store::decode_integer_key(entry.value, position);
  // The id must use up the whole value, so trailing bytes count as damage. Zero is refused as an
  // id, as it is for edge types in walk_edge_shapes.
  if (!id || position != entry.value.size() || *id == 0) {
    return std::unexpected(Error::corrupt("graph name lookup value"));
  }
  auto& names = key[1] == static_cast<uint8_t>(GraphNameKind::EdgeType) ? shape.edge_types : shape.contexts;
  names.emplace_back(*id, std::string(name));
  return {};
}

}  // namespace

Result<void> read_graph_names(Database& db, GraphShape& shape) {
  // A database without the graph feature is not an error: the shape stays as it was passed in.
  if (!db.has_feature(engine::catalog::FEATURE_GRAPH)) return {};
  if (auto header = db.graph_header(); !header) return std::unexpected(std::move(header.error()));
  if (auto healthy = check_store_health(db); !healthy) return healthy;
  const uint8_t prefix[] = {tag::GRAPH_NAME_LOOKUP};
  uint64_t taken = 0;
  return store::pagewal::walk_prefix(db.store(), prefix, [&](const kernel::EntryView& entry) -> Result<void> {
    if (auto taken_one = take_graph_name(entry, taken, shape); !taken_one) return taken_one;
    ++taken;
    return {};
  });
}

Result<void> walk_edge_shapes(Database& db, GraphShape& shape) {
  if (!db.has_feature(engine::catalog::FEATURE_GRAPH)) return {};
  auto header = db.graph_header();
  if (!header) return std::unexpected(std::move(header.error()));
  std::vector<uint8_t> seek_key = {tag::PRIMARY_EDGE};
  // Counts the seeks that found an edge. Three groups take four seeks, and descents ends at 3,
  // because the last seek returns before the increment.
  for (shape.descents = 0; shape.descents < EDGE_WALK_DESCENTS; ++shape.descents) {
    // Repeated for every descent, since the store can become poisoned while the walk is under way.
    if (auto healthy = check_store_health(db); !healthy) return healthy;
    auto cursor = store::lift(db.store().seek(seek_key));
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    auto entry = store::lift(cursor->peek());
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry || (*entry)->key.empty() || (*entry)->key[0] != tag::PRIMARY_EDGE) return {};

    auto decoded = engine::catalog::decode_edge_key((*entry)->key, tag::PRIMARY_EDGE);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const engine::catalog::EdgeKey& edge = decoded->key;
    // The header holds the next id to hand out, so with next_edge_type 4 the valid types are 1 to
    // 3. A context is checked only against its upper bound.
    if (edge.edge_type.value == 0 || edge.edge_type.value >= header->next_edge_type ||
        edge.context.value >= header->next_context) {
      return std::unexpected(Error::corrupt("stored edge has unknown type/context identity"));
    }
    shape.triples.insert(EdgeTriple{edge.context.value, edge.edge_type.value, edge.source.collection.value,
                                    edge.destination.collection.value});

    // Past every other edge from this entity, of this context and type, into
    // this destination collection.
    seek_key = engine::catalog::adjacency_prefix(tag::PRIMARY_EDGE, edge.source, edge.context, edge.edge_type);
    // An edge into collection 7 makes the next seek start at 8, past all remaining edges into 7.
    // Widening before the addition keeps the largest 32-bit id from wrapping to 0, which would
    // send the walk back.
    store::push_integer_key(seek_key, uint64_t{edge.destination.collection.value} + 1);
  }
  // Reached only when the cap is used up before a seek has met the end, so the flag means that
  // more edges may follow, not that they do.
  shape.walk_stopped = true;
  return {};
}

}  // namespace dravino::lang::catalog

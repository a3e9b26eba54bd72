// The graph's keys in the primary tree. An edge is two entries, a primary
// one under its source and a reverse one under its destination; an endpoint
// set is one empty entry per member entity. Integers are canonical integer
// keys I(x), so every range scan returns its entries in numeric order of the
// fields after its prefix.
//
//   71 'q' I(src coll) I(src seq) I(context) I(type) I(dst coll) I(dst seq) [I(edge id)]
//          value: EdgeProperties (edge_properties.h)
//   72 'r' the same fields with the two ends swapped; value empty
//   7E '~' I(context) I(type) direction(0 source, 1 destination) I(coll) I(seq)
//          value empty
//   06 copy                  graph header copy
//   07 kind copy I(id)       graph name descriptor copy
//   09 copy                  edge-id allocator copy
//   12 kind name             graph name lookup: I(id)
//
// The edge id is present only when nonzero; an entry without one sorts
// before any entry of the same ends with one. Context 0 is the base graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::catalog {

using store::EntityId;

struct EdgeTypeId {
  uint64_t value = 0;
  auto operator<=>(const EdgeTypeId&) const = default;
  std::string display() const;  // EdgeTypeId(3)
};

struct GraphContextId {
  uint64_t value = 0;
  auto operator<=>(const GraphContextId&) const = default;
  std::string display() const;  // GraphContextId(0)
};

struct EdgeKey {
  EntityId source;
  EdgeTypeId edge_type;
  EntityId destination;
  GraphContextId context;
  bool operator==(const EdgeKey&) const = default;
};

enum class GraphNameKind : uint8_t { EdgeType = 0, Context = 1 };

inline constexpr uint8_t DIRECTION_SOURCE = 0;
inline constexpr uint8_t DIRECTION_DESTINATION = 1;

// Appends the primary ('q', source first) or reverse ('r', destination
// first) key; the edge id only when it is not 0.
void encode_edge_key(std::vector<uint8_t>& out, uint8_t tag, const EdgeKey& key, uint64_t edge_id);
std::vector<uint8_t> edge_key(uint8_t tag, const EdgeKey& key, uint64_t edge_id);
std::vector<uint8_t> edge_key_without_id(uint8_t tag, const EdgeKey& key);
// tag, the entity, then the context and, only after a context, the type.
std::vector<uint8_t> adjacency_prefix(uint8_t tag, const EntityId& entity, std::optional<GraphContextId> context,
                                      std::optional<EdgeTypeId> edge_type);
std::vector<uint8_t> endpoint_key_prefix(GraphContextId context, EdgeTypeId edge_type, uint8_t direction);
std::vector<uint8_t> endpoint_key(GraphContextId context, EdgeTypeId edge_type, uint8_t direction,
                                  uint32_t collection);
std::vector<uint8_t> graph_header_key(uint8_t copy);
std::vector<uint8_t> edge_id_allocator_key(uint8_t copy);
std::vector<uint8_t> graph_name_descriptor_key(GraphNameKind kind, uint8_t copy, uint64_t id);
std::vector<uint8_t> graph_name_lookup_key(GraphNameKind kind, std::string_view name);

struct DecodedEdgeKey {
  EdgeKey key;
  uint64_t edge_id = 0;  // 0: the edge has none
};

// Corrupt "graph edge key tag", "graph edge key fields", "graph entity
// identity", or the integer key's own refusal. The result always names the
// source as source, whichever tag.
Result<DecodedEdgeKey> decode_edge_key(std::span<const uint8_t> key, uint8_t tag);
// One entity (collection, then sequence) at `position`, advancing it.
Result<EntityId> decode_graph_entity(std::span<const uint8_t> key, size_t& position);
// The optional edge id that ends a key: 0 at the end of the key, else one
// nonzero I(id) that ends it (Corrupt "graph edge id segment").
Result<uint64_t> decode_edge_id_segment(std::span<const uint8_t> key, size_t& position);

struct EndpointMember {
  GraphContextId context;
  EdgeTypeId edge_type;
  uint8_t direction = DIRECTION_SOURCE;
  EntityId entity;
};

// Corrupt "endpoint key tag", "endpoint key direction", "endpoint key fields".
Result<EndpointMember> decode_endpoint_key(std::span<const uint8_t> key);

}  // namespace dravino::engine::catalog

/*
 * Builds and parses the graph's keys: edges, endpoint sets, the header, the edge id allocator and
 * dictionary names. An edge can be keyed from either end, and the tag decides which end comes
 * first, so encoder and decoder must be given the same tag. Fields are written from the broadest
 * to the narrowest, which lets the prefix builders stop early and still match whole keys. The
 * decoders move one position through the key and refuse bytes left over at the end.
 */
#include "core/engine/catalog/graph_keys.h"

#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::catalog {

using catalog::tag::EDGE_ID_ALLOCATOR;
using catalog::tag::ENDPOINT_SET;
using catalog::tag::GRAPH_HEADER;
using catalog::tag::GRAPH_NAME;
using catalog::tag::GRAPH_NAME_LOOKUP;
using catalog::tag::PRIMARY_EDGE;
using store::decode_integer_key;
using store::push_integer_key;

namespace {

// The collection goes first, so the entities of one collection share a prefix. decode_graph_entity
// reads the two in this order.
void push_entity(std::vector<uint8_t>& out, const EntityId& entity) {
  push_integer_key(out, entity.collection.value);
  push_integer_key(out, entity.sequence);
}

}  // namespace

std::string EdgeTypeId::display() const { return fmt::format("EdgeTypeId({})", value); }

std::string GraphContextId::display() const { return fmt::format("GraphContextId({})", value); }

void encode_edge_key(std::vector<uint8_t>& out, uint8_t tag, const EdgeKey& key, uint64_t edge_id) {
  // Any tag but PRIMARY_EDGE puts the destination first. For an edge from entity 5 of collection 1
  // to entity 9 of collection 2, with context 0 and type 3, the primary key holds 1 5, 0, 3, 2 9
  // and the other holds 2 9, 0, 3, 1 5.
  const bool primary = tag == PRIMARY_EDGE;
  out.push_back(tag);
  push_entity(out, primary ? key.source : key.destination);
  push_integer_key(out, key.context.value);
  push_integer_key(out, key.edge_type.value);
  push_entity(out, primary ? key.destination : key.source);
  // An id of 0 means the edge has none, and nothing is written for it. The key then ends after the
  // second entity, which decode_edge_id_segment reads back as 0.
  if (edge_id != 0) push_integer_key(out, edge_id);
}

std::vector<uint8_t> edge_key(uint8_t tag, const EdgeKey& key, uint64_t edge_id) {
  std::vector<uint8_t> out;
  out.reserve(56);
  encode_edge_key(out, tag, key, edge_id);
  return out;
}

std::vector<uint8_t> edge_key_without_id(uint8_t tag, const EdgeKey& key) { return edge_key(tag, key, 0); }

// Gives the start shared by the edge keys of one entity. The entity is taken as the source under
// PRIMARY_EDGE and as the destination under another tag.
std::vector<uint8_t> adjacency_prefix(uint8_t tag, const EntityId& entity, std::optional<GraphContextId> context,
                                      std::optional<EdgeTypeId> edge_type) {
  std::vector<uint8_t> out;
  // Enough for the tag and four integer keys of at most 9 bytes: 1 + 4 * 9 = 37.
  out.reserve(37);
  out.push_back(tag);
  push_entity(out, entity);
  // The edge type follows the context in the key, so a type without a context cannot form a
  // prefix. It is ignored, and the result then covers all the entity's edges.
  if (context) {
    push_integer_key(out, context->value);
    if (edge_type) push_integer_key(out, edge_type->value);
  }
  return out;
}

std::vector<uint8_t> endpoint_key_prefix(GraphContextId context, EdgeTypeId edge_type, uint8_t direction) {
  std::vector<uint8_t> out;
  // The prefix takes at most 1 + 9 + 9 + 1 = 20 bytes, which leaves room for the collection that
  // endpoint_key appends.
  out.reserve(34);
  out.push_back(ENDPOINT_SET);
  push_integer_key(out, context.value);
  push_integer_key(out, edge_type.value);
  out.push_back(direction);
  return out;
}

std::vector<uint8_t> endpoint_key(GraphContextId context, EdgeTypeId edge_type, uint8_t direction,
                                  uint32_t collection) {
  // Stops before the sequence that decode_endpoint_key expects next, so this is the common start
  // of one collection's members, not a member's own key.
  auto out = endpoint_key_prefix(context, edge_type, direction);
  push_integer_key(out, collection);
  return out;
}

std::vector<uint8_t> graph_header_key(uint8_t copy) { return {GRAPH_HEADER, copy}; }

std::vector<uint8_t> edge_id_allocator_key(uint8_t copy) { return {EDGE_ID_ALLOCATOR, copy}; }

std::vector<uint8_t> graph_name_descriptor_key(GraphNameKind kind, uint8_t copy, uint64_t id) {
  // The copy number stands before the id, so the entries of a kind are grouped by copy and not by
  // id.
  std::vector<uint8_t> out{GRAPH_NAME, static_cast<uint8_t>(kind), copy};
  push_integer_key(out, id);
  return out;
}

std::vector<uint8_t> graph_name_lookup_key(GraphNameKind kind, std::string_view name) {
  std::vector<uint8_t> out{GRAPH_NAME_LOOKUP, static_cast<uint8_t>(kind)};
  // The name runs to the end of the key and needs no length byte, as nothing follows it.
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

Result<EntityId> decode_graph_entity(std::span<const uint8_t> key, size_t& position) {
  auto collection = decode_integer_key(key, position);
  if (!collection) return std::unexpected(std::move(collection.error()));
  // Checked before the cast below, which would otherwise turn 4294967297 into collection 1.
  if (*collection > UINT32_MAX) return std::unexpected(Error::integer_narrowing());
  auto sequence = decode_integer_key(key, position);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  if (*collection == 0 || *sequence == 0) return std::unexpected(Error::corrupt("graph entity identity"));
  // EntityId takes the sequence first, the reverse of the order in the key.
  return EntityId{*sequence, store::CollectionId{static_cast<uint32_t>(*collection)}};
}

// Reads the optional last part of an edge key, so it must be called after every other field. A key
// that ends here has no id and gives 0; a stored 0 is refused, which leaves one spelling for an
// edge without an id. Bytes after the id are refused too.
Result<uint64_t> decode_edge_id_segment(std::span<const uint8_t> key, size_t& position) {
  if (position == key.size()) return 0;
  auto id = decode_integer_key(key, position);
  if (!id || *id == 0 || position != key.size()) return std::unexpected(Error::corrupt("graph edge id segment"));
  return *id;
}

Result<DecodedEdgeKey> decode_edge_key(std::span<const uint8_t> key, uint8_t tag) {
  if (key.empty() || key[0] != tag) return std::unexpected(Error::corrupt("graph edge key tag"));
  size_t position = 1;
  auto first = decode_graph_entity(key, position);
  if (!first) return std::unexpected(std::move(first.error()));
  auto context = decode_integer_key(key, position);
  if (!context) return std::unexpected(std::move(context.error()));
  auto edge_type = decode_integer_key(key, position);
  if (!edge_type) return std::unexpected(std::move(edge_type.error()));
  auto second = decode_graph_entity(key, position);
  if (!second) return std::unexpected(std::move(second.error()));
  // Only the edge type is tested, because a context of 0 is a valid value here. The entities have
  // had their own zero checks.
  if (*edge_type == 0) return std::unexpected(Error::corrupt("graph edge key fields"));
  auto edge_id = decode_edge_id_segment(key, position);
  if (!edge_id) return std::unexpected(Error::corrupt("graph edge key fields"));
  // Undoes the swap made in encode_edge_key, so the result names source and destination the same
  // way whichever tag the key was filed under.
  const bool primary = tag == PRIMARY_EDGE;
  DecodedEdgeKey decoded;
  decoded.key = EdgeKey{primary ? *first : *second, EdgeTypeId{*edge_type}, primary ? *second : *first,
                        GraphContextId{*context}};
  decoded.edge_id = *edge_id;
  return decoded;
}

Result<EndpointMember> decode_endpoint_key(std::span<const uint8_t> key) {
  if (key.empty() || key[0] != ENDPOINT_SET) return std::unexpected(Error::corrupt("endpoint key tag"));
  size_t position = 1;
  auto context = decode_integer_key(key, position);
  if (!context) return std::unexpected(std::move(context.error()));
  auto edge_type = decode_integer_key(key, position);
  if (!edge_type) return std::unexpected(std::move(edge_type.error()));
  // The end of the key is tested first, since the direction is a plain byte read by index and not
  // through decode_integer_key.
  if (position == key.size() || key[position] > DIRECTION_DESTINATION) {
    return std::unexpected(Error::corrupt("endpoint key direction"));
  }
  const uint8_t direction = key[position++];
  auto collection = decode_integer_key(key, position);
  if (!collection) return std::unexpected(std::move(collection.error()));
  if (*collection > UINT32_MAX) return std::unexpected(Error::integer_narrowing());
  auto sequence = decode_integer_key(key, position);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  // The sequence must be the last field, so a longer key is refused along with zero ids. Context 0
  // passes, as in edge keys.
  if (position != key.size() || *edge_type == 0 || *collection == 0 || *sequence == 0) {
    return std::unexpected(Error::corrupt("endpoint key fields"));
  }
  return EndpointMember{GraphContextId{*context}, EdgeTypeId{*edge_type}, direction,
                        EntityId{*sequence, store::CollectionId{static_cast<uint32_t>(*collection)}}};
}

}  // namespace dravino::engine::catalog

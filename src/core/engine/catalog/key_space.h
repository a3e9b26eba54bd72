// The map of the primary tree's one ordered key space. The first byte of a
// key names its keyspace, so the records of one kind are one contiguous
// range; identities inside keys are canonical integer keys, so every range of
// one collection or index is sorted by identity. Catalog payloads and the
// numbers inside keys are big-endian. The builders return owned buffers and
// cannot fail.
//
//   00 00 c                  typed-collection header copy
//   00 F0 u64(id*3+c)        layout descriptor copy
//   01 c I(collection)       collection descriptor copy
//   02 c I(collection)       sequence record copy
//   03 c I(index)            index descriptor copy
//   04 I(index)              index owner entry: u32 collection id
//   05 I(collection) I(index)  index registry entry: empty
//   06 c                     graph header copy
//   07 kind c I(id)          graph name descriptor copy
//   08 I(collection)         live row count record
//   09 c                     edge-id allocator copy
//   0A I(collection) I(layout)  a layout the collection had before an ALTER:
//                            empty; its drop removes the layout with it
//   10 name | FF schema FF name | FF schema     collection name mapping
//   11 I(collection) name    index name entry: I(index id)
//   12 kind name             graph name lookup: I(id)
//   20 I(collection) key     external key: I(entity sequence)
//   40 I(collection) I(seq)  dense row
//   60 I(collection) I(seq) I(ordinal)   vector sidecar of one column
//   70..7F                   index and graph keyspaces: tag, I(index id), ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::catalog {

namespace tag {
inline constexpr uint8_t HEADER_OR_LAYOUT = 0x00;
inline constexpr uint8_t LAYOUT_SECOND = 0xF0;
inline constexpr uint8_t COLLECTION = 0x01;
inline constexpr uint8_t SEQUENCE = 0x02;
inline constexpr uint8_t INDEX_DESCRIPTOR = 0x03;
inline constexpr uint8_t INDEX_OWNER = 0x04;
inline constexpr uint8_t INDEX_REGISTRY = 0x05;
inline constexpr uint8_t GRAPH_HEADER = 0x06;
inline constexpr uint8_t GRAPH_NAME = 0x07;
inline constexpr uint8_t LIVE_ROW_COUNT = 0x08;
inline constexpr uint8_t EDGE_ID_ALLOCATOR = 0x09;
inline constexpr uint8_t EARLIER_LAYOUT = 0x0A;
inline constexpr uint8_t COLLECTION_NAME = 0x10;
inline constexpr uint8_t INDEX_NAME = 0x11;
inline constexpr uint8_t GRAPH_NAME_LOOKUP = 0x12;
inline constexpr uint8_t EXTERNAL_KEY = 0x20;
inline constexpr uint8_t ROW = 0x40;
inline constexpr uint8_t VECTOR_SIDECAR = 0x60;
inline constexpr uint8_t SCALAR_INDEX = 0x70;        // 'p'
inline constexpr uint8_t PRIMARY_EDGE = 0x71;        // 'q'
inline constexpr uint8_t REVERSE_EDGE = 0x72;        // 'r'
inline constexpr uint8_t EXACT_VECTOR = 0x73;        // 's'
inline constexpr uint8_t SPATIAL_POINT = 0x74;       // 't'
inline constexpr uint8_t TEXT_POSTING = 0x75;        // 'u'
inline constexpr uint8_t TEXT_NORM = 0x76;           // 'v'
inline constexpr uint8_t TEXT_TERM_STATS = 0x77;     // 'w'
inline constexpr uint8_t TEXT_CORPUS_STATS = 0x78;   // 'x'
inline constexpr uint8_t QUANTIZED_VECTOR = 0x79;    // 'y'
inline constexpr uint8_t TEXT_SEGMENT = 0x7A;        // 'z'
inline constexpr uint8_t TEXT_NORM_BLOCK = 0x7B;     // '{'
inline constexpr uint8_t SPATIAL_GEOMETRY = 0x7C;    // '|'
inline constexpr uint8_t VAMANA_NODE = 0x7D;         // '}'
inline constexpr uint8_t ENDPOINT_SET = 0x7E;        // '~'
inline constexpr uint8_t VAMANA_ADJACENCY = 0x7F;
}  // namespace tag

// tag, I(id): the range of one collection (keyspaces 05, 08, 0A, 11, 20, 40, 60
// and the row-shaped graph keys) or of one index (the owner entry 04 and the
// index keyspaces 70..7F) in a keyspace.
std::vector<uint8_t> keyspace_prefix(uint8_t tag, uint64_t id);
std::vector<uint8_t> row_key(uint32_t collection, uint64_t sequence);
// The entity a row key names. Corrupt "entity key tag" for a key that does
// not begin with 0x40, "entity identity" for trailing bytes or a zero
// collection or sequence; a collection past 32 bits and the integer keys'
// own failures as they come.
Result<store::EntityId> decode_row_key(std::span<const uint8_t> key);
// A collection id inside a key, read at `position` and moved past:
// Corrupt with the conversion text above 32 bits.
Result<uint32_t> decode_key_collection(std::span<const uint8_t> key, size_t& position);
std::vector<uint8_t> vector_sidecar_key(uint32_t collection, uint64_t sequence, uint64_t ordinal);
// tag, copy, I(id): tag 1 collection descriptors, tag 2 sequence records.
std::vector<uint8_t> replica_key(uint8_t tag, uint8_t copy, uint32_t id);
std::vector<uint8_t> index_replica_key(uint64_t index, uint8_t copy);
std::vector<uint8_t> index_registry_key(uint32_t collection, uint64_t index);
std::vector<uint8_t> earlier_layout_key(uint32_t collection, uint32_t layout);
// The layout an earlier-layout key names: Corrupt "earlier layout key" for
// any other key.
Result<uint32_t> decode_earlier_layout_key(std::span<const uint8_t> key);
std::vector<uint8_t> index_name_key(uint32_t collection, std::span<const uint8_t> name);
std::vector<uint8_t> index_name_key(uint32_t collection, std::string_view name);
// 00 F0, then layout id * 3 + copy as a big-endian u64: the three copies of a
// layout are consecutive keys. Always 10 bytes.
std::vector<uint8_t> layout_replica_key(uint32_t layout, uint8_t copy);
// 00 00 copy. Always 3 bytes.
std::vector<uint8_t> header_replica_key(uint8_t copy);

// The least key greater than every key that begins with `prefix`, the
// exclusive end of a prefix range: trailing FF bytes are dropped and the last
// remaining byte incremented; none when the prefix is empty or all FF.
std::optional<std::vector<uint8_t>> prefix_successor(std::span<const uint8_t> prefix);

}  // namespace dravino::engine::catalog

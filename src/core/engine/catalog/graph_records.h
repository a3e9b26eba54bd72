// The graph's three-copy catalog records, each the payload of a metadata
// slot (metadata_slot.h); numbers big-endian.
//
// GraphHeader, "ZQGRF01", 28 bytes: u16 encoding 1, u16 flags 1, u64 next
// edge type id, u64 next context id, u32 edge type count, u32 context count.
// Ids of a kind are 1..count, so each next id is its count + 1 (at most
// 4096 names of each kind).
//
// GraphNameDescriptor, "ZQGNM01", 11 + L bytes: u8 kind (0 edge type,
// 1 context), u64 id (not 0), u16 L (1..128), L bytes of UTF-8 name.
//
// EdgeIdAllocator, "ZQGEI01", 8 bytes: u64 the next edge id, not 0.
//
// A slot whose magic shares the record's first five letters but not the
// rest is another encoding of the same record: Unsupported when its own
// checksum holds, so a newer database is refused rather than misread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/store/error.h"

namespace dravino::engine::catalog {

inline constexpr uint32_t MAX_GRAPH_NAMES = 4096;
inline constexpr size_t MAX_GRAPH_NAME_BYTES = 128;

struct GraphHeader {
  uint64_t next_edge_type = 1;
  uint64_t next_context = 1;
  uint32_t edge_type_count = 0;
  uint32_t context_count = 0;
  bool operator==(const GraphHeader&) const = default;
};

struct GraphNameDescriptor {
  GraphNameKind kind = GraphNameKind::EdgeType;
  uint64_t id = 0;
  std::string name;
  bool operator==(const GraphNameDescriptor&) const = default;
};

// InvalidInput "unknown edge type identity" for type 0 or one the header
// has not handed out.
Result<void> check_known_edge_type(const GraphHeader& header, EdgeTypeId edge_type);
// InvalidInput "unknown graph context identity"; the base graph, 0, is
// always known.
Result<void> check_known_context(const GraphHeader& header, GraphContextId context);

std::vector<uint8_t> encode_graph_header(const GraphHeader& header);
// Unsupported "graph header encoding", "graph header payload of {} bytes",
// "graph encoding {} flags {:#x}"; Corrupt "graph name allocator/count".
Result<GraphHeader> decode_graph_header(std::span<const uint8_t> slot);

// The name must hold 1 to 128 bytes (the dictionary checks it first).
std::vector<uint8_t> encode_graph_name_descriptor(const GraphNameDescriptor& descriptor);
// Unsupported "graph name descriptor encoding"; Corrupt "short graph name
// descriptor", "graph name descriptor fields" or the UTF-8 text.
Result<GraphNameDescriptor> decode_graph_name_descriptor(std::span<const uint8_t> slot);

std::vector<uint8_t> encode_edge_id_allocator(uint64_t next_edge_id);
// Unsupported "graph edge-id allocator encoding"; Corrupt "graph edge-id
// allocator length" or "graph edge-id allocator is zero".
Result<uint64_t> decode_edge_id_allocator(std::span<const uint8_t> slot);

// Corrupt "stored edge has unknown type/context identity" unless the
// header has handed out the edge's type (never 0) and context.
Result<void> check_edge_identity(const EdgeKey& key, const GraphHeader& header);

}  // namespace dravino::engine::catalog

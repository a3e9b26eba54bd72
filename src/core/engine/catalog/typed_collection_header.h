// TypedCollectionHeader: the one database-wide catalog record. It holds the
// counters collections and layouts are allocated from, and, in its "ZQCOLL2"
// encoding, the logical index features (which optional stored formats the
// file has admitted), the index allocator and the index count; either
// encoding may end with the resource limits the database was created with.
// Three copies under 00 00 copy. Payload, big-endian except the limits:
//
//   0   4  next collection id (not 0)        both encodings
//   4   4  next layout id (not 0)            both encodings
//   8   8  logical index features            "ZQCOLL2" only
//   16  8  index allocator: the next id      "ZQCOLL2" only
//   24  4  index count, below the allocator  "ZQCOLL2" only
//   base   optional 56-byte limits block ("ZQLIMIT1", six u64 little-endian:
//          data_bytes, wal_bytes, tracked_pages, readers, WAL reserve,
//          managed bytes), base 8 for "ZQCOLL1" and 28 for "ZQCOLL2"
//
// A feature bit, once set, is cleared only by the end of a collection drop
// (bit 0x200); every reader of an optional format checks its bit first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/three_copies.h"
#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/kernel/resource_limits.h"

namespace dravino::engine::catalog {

inline constexpr uint64_t FEATURE_PRESENT = 0x1;
inline constexpr uint64_t FEATURE_GRAPH = 0x2;
inline constexpr uint64_t FEATURE_EXACT_VECTOR = 0x4;
inline constexpr uint64_t FEATURE_SPATIAL_POINT = 0x8;
inline constexpr uint64_t FEATURE_TEXT = 0x10;
inline constexpr uint64_t FEATURE_QUANTIZED_VECTOR = 0x20;
inline constexpr uint64_t FEATURE_TEXT_SEGMENTS = 0x40;
inline constexpr uint64_t FEATURE_PER_INDEX_TREE = 0x80;
inline constexpr uint64_t FEATURE_SPATIAL_GEOMETRY = 0x100;
inline constexpr uint64_t FEATURE_DROP_IN_FLIGHT = 0x200;
inline constexpr uint64_t FEATURE_EXPRESSION_INDEX = 0x400;
inline constexpr uint64_t FEATURE_DECLARED_TYPES = 0x800;
inline constexpr uint64_t FEATURE_COLUMN_RULES = 0x1000;
inline constexpr uint64_t FEATURE_LIVE_ROW_COUNTS = 0x2000;
inline constexpr uint64_t FEATURE_ENDPOINT_SETS = 0x4000;
inline constexpr uint64_t FEATURE_VAMANA = 0x8000;
inline constexpr uint64_t FEATURE_JSON_PATH_INDEX = 0x10000;
inline constexpr uint64_t FEATURE_SCHEMAS = 0x20000;
inline constexpr uint64_t FEATURE_EDGE_IDENTITY = 0x40000;
inline constexpr uint64_t FEATURE_EDGE_TABLES = 0x80000;
// Bits 20 to 63 are never set by this build.
inline constexpr uint64_t KNOWN_FEATURES = (uint64_t{1} << 20) - 1;

// The "ZQCOLL2" fields. A header without them counts as {1, 1, 0}.
struct IndexFields {
  uint64_t features = FEATURE_PRESENT;
  uint64_t allocator = 1;
  uint32_t count = 0;
  bool operator==(const IndexFields&) const = default;
};

struct HeaderCounters {
  uint32_t next_collection = 1;
  uint32_t next_layout = 1;
  bool operator==(const HeaderCounters&) const = default;
};

struct TypedCollectionHeader {
  HeaderCounters counters;
  std::optional<IndexFields> index_fields;
  std::optional<kernel::ResourceLimits> limits;

  // Corrupt for damage (the copy is passed over), Unsupported for a newer
  // version, payload size, feature bit or resource policy.
  static Result<TypedCollectionHeader> decode(std::span<const uint8_t> slot);
  // The slot: "ZQCOLL2" when index fields are present, else "ZQCOLL1".
  std::vector<uint8_t> encode() const;
  bool operator==(const TypedCollectionHeader& other) const;
};

CopyKeys header_copy_keys();

// The header from its three copies, on the store alone (open and rollback,
// before or without a Database).
Result<TypedCollectionHeader> load_collection_header(store::pagewal::PageWalStore& store);

}  // namespace dravino::engine::catalog

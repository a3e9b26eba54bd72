// EdgeTableBinding: the relational face of an edge table, the last part of
// its collection descriptor (present when the descriptor's flag bit 5 is
// set). Stored, names as a length byte and UTF-8 bytes:
//
//   u8 version 1
//   u8 R, then R references: column name (1..255), u32 referenced collection
//   u8 K, then K key column names (1..255)
//   u8 bound flag (0 or 1); when 1: source column, destination column,
//      u64 edge type id (not 0), property graph name (0..255 bytes)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/store/error.h"

namespace dravino::engine::catalog {

struct EdgeTableReference {
  std::string column;
  uint32_t collection = 0;
  bool operator==(const EdgeTableReference&) const = default;
};

// The edge type a property graph bound the table's rows to.
struct EdgeTypeBinding {
  std::string source_column;
  std::string destination_column;
  std::string property_graph;
  EdgeTypeId edge_type;
  bool operator==(const EdgeTypeBinding&) const = default;
};

struct EdgeTableBinding {
  std::vector<EdgeTableReference> references;
  std::vector<std::string> key_columns;
  std::optional<EdgeTypeBinding> binding;
  bool operator==(const EdgeTableBinding&) const = default;
};

// Appends the tail; InvalidInput "an edge table names at most 255
// references and key columns", "an edge table column name is 1..255 bytes"
// or "a property graph name is at most 255 bytes".
Result<void> encode_edge_table_tail(const EdgeTableBinding& binding, std::vector<uint8_t>& out);
// Unsupported "edge table tail version {}"; Corrupt "catalog tail", "empty
// edge table column name", "edge table references collection 0", "edge
// table binding flag", "edge table bound to edge type 0" or the UTF-8 text.
Result<EdgeTableBinding> decode_edge_table_tail(CatalogTail& tail);
// A length byte (0 is Corrupt "empty edge table column name") and UTF-8.
Result<std::string> read_edge_table_column_name(CatalogTail& tail);

}  // namespace dravino::engine::catalog

// Edge tables: tables whose rows are edges. A table keeps only its
// descriptor and layout and stays empty for good; each of its rows is a
// graph edge of the base graph under the table's edge type, its end columns
// (TEXT keys of rows in the referenced collections) recovered from the
// edge's key and every other non-null member stored as an edge property.
// Every read starts from one end and is bounded at 65,536 edges there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/engine/catalog/edge_table_tail.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/json/json_value.h"

namespace dravino::engine::catalog {

inline constexpr size_t MAX_EDGES_AT_ONE_END = 65536;

// A bound edge table as edge statements see it.
struct ResolvedEdgeTable {
  std::string name;
  EdgeTableBinding binding;
  std::string source_column;
  std::string destination_column;
  std::string property_graph;
  EdgeTypeId edge_type;
  std::shared_ptr<const store::Layout> layout;  // the current layout, the key column first
  uint32_t table = 0;
  uint32_t source_collection = 0;
  uint32_t destination_collection = 0;

  // The table's columns: the layout's without the key column, which is no
  // column of an edge table.
  std::span<const store::Column> columns() const;
  bool has_column(std::string_view name) const;
};

// One edge as edge-table reads return it.
struct EdgeRow {
  EdgeKey key;
  uint64_t id = 0;  // 0: the edge has none
  JsonValue properties;
  bool operator==(const EdgeRow&) const = default;
};

// Edge type -> the edge table bound to it, in ascending edge type order.
using EdgeTableBindingMap = std::map<catalog::EdgeTypeId, uint32_t>;

}  // namespace dravino::engine::catalog

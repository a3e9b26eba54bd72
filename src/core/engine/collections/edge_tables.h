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

#include "core/engine/index/graph/edge_table_tail.h"
#include "core/engine/index/graph/graph_keys.h"
#include "core/engine/store/error.h"
#include "core/engine/store/json_value.h"
#include "core/engine/store/layout.h"

namespace dravino::engine::collections {

class Database;

inline constexpr size_t MAX_EDGES_AT_ONE_END = 65536;

// A bound edge table as edge statements see it.
struct ResolvedEdgeTable {
  std::string name;
  index::graph::EdgeTableBinding binding;
  std::string source_column;
  std::string destination_column;
  std::string property_graph;
  index::graph::EdgeTypeId edge_type;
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
  index::graph::EdgeKey key;
  uint64_t id = 0;  // 0: the edge has none
  store::JsonValue properties;
  bool operator==(const EdgeRow&) const = default;
};

// Edge type -> the edge table bound to it, in ascending edge type order.
using EdgeTableBindingMap = std::map<index::graph::EdgeTypeId, uint32_t>;

// An end column of an edge filter: not named, named by a key no row has, or
// the row's entity.
struct EdgeFilterEnd {
  enum class State : uint8_t { NotNamed, NoRow, Row };
  State state = State::NotNamed;
  store::EntityId entity;
};

// InvalidInput "`{column}` names a row by its TEXT key, not {value}" for a
// member that is not a string; the key lookup's failures.
Result<EdgeFilterEnd> resolve_edge_filter_end(const store::JsonValue& filter, Database& db, std::string_view column,
                                              uint32_t collection);

// The referenced row's entity. Constraint 23502 for a missing or null end,
// InvalidInput for a non-string, Constraint 23503 for a key no row has.
Result<store::EntityId> check_edge_row_references(const store::JsonValue& row, const ResolvedEdgeTable& table,
                                                  Database& db, std::string_view column, uint32_t collection);

// A column rule's NOT NULL refusal as Constraint 23502; any other error as
// it is.
Error check_edge_row_not_null(Error error);

// Proves that the properties fit the table's columns (InvalidInput "an edge
// of `{}` does not fit its columns: {}"); nothing is kept.
Result<void> edge_table_row_record(const ResolvedEdgeTable& table, const store::JsonValue& properties);

}  // namespace dravino::engine::collections

// The rows of edge tables as edge statements meet them: which row an end
// column names, whether a row's ends exist, and whether its properties fit
// the table's columns.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/catalog/edge_tables.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::graph {

// An end column of an edge filter: not named, named by a key no row has, or
// the row's entity.
struct EdgeFilterEnd {
  enum class State : uint8_t { NotNamed, NoRow, Row };
  State state = State::NotNamed;
  store::EntityId entity;
};

// InvalidInput "`{column}` names a row by its TEXT key, not {value}" for a
// member that is not a string; the key lookup's failures.
Result<EdgeFilterEnd> resolve_edge_filter_end(const JsonValue& filter, database::Database& db, std::string_view column,
                                              uint32_t collection);

// The referenced row's entity. Constraint 23502 for a missing or null end,
// InvalidInput for a non-string, Constraint 23503 for a key no row has.
Result<store::EntityId> check_edge_row_references(const JsonValue& row, const catalog::ResolvedEdgeTable& table,
                                                  database::Database& db, std::string_view column, uint32_t collection);

// A column rule's NOT NULL refusal as Constraint 23502; any other error as
// it is.
Error check_edge_row_not_null(Error error);

// Proves that the properties fit the table's columns (InvalidInput "an edge
// of `{}` does not fit its columns: {}"); nothing is kept.
Result<void> edge_table_row_record(const catalog::ResolvedEdgeTable& table, const JsonValue& properties);

}  // namespace dravino::engine::index::graph

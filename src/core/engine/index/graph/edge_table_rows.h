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

// The end whose edges a read by `filter` walks (catalog::DIRECTION_SOURCE
// or DIRECTION_DESTINATION): the source when the filter names its column,
// else the destination; InvalidInput when it names neither, for the read
// would be every edge of the type. Reads nothing.
Result<uint8_t> edge_filter_direction(const catalog::ResolvedEdgeTable& table, const JsonValue& filter);

// An end, or a column of the table's PRIMARY KEY: what no write rewrites in
// place.
bool is_edge_identity_column(const catalog::ResolvedEdgeTable& table, std::string_view column);

// What an UPDATE of the table (`display` in messages) may set: InvalidInput
// for a patch that is not an object, names an identity column, or names a
// column the table lacks. Reads nothing.
Result<void> check_edge_patch(const catalog::ResolvedEdgeTable& table, std::string_view display,
                              const JsonValue& patch);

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

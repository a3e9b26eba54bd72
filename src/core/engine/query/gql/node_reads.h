// The stored data that evaluating a GQL expression reads on demand, one
// graph element at a time: a node's row and one of its members, an edge's
// property object and one of its members, and the member names of either.
// Every read that touches the store checks the deadline and the interrupt
// and charges the page's meter (a node row one PrimaryReads, an edge
// without its property bag one GraphEdges), so the statement's budget
// covers expressions too. A node's external key is stored as `__zq_key`
// and read and listed under `_key`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/gql/gql_value.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/layout.h"
#include "core/json/json_value.h"

namespace dravino::engine::query::gql {

struct NodeRow {
  std::vector<uint8_t> bytes;
  std::shared_ptr<const store::Layout> layout;  // the layout the row names
};

// The node's stored row with its layout, counting one row decode. Corrupt
// "a graph node's row is missing" when the node has no row (it was deleted
// after it was bound); Failed for a poisoned Database; store failures as
// engine errors.
run::QueryResult<NodeRow> read_node_row(database::Database& db, store::EntityId node, run::BudgetMeter& meter);

// The node's member `name` as a GQL value: NULL when the row lacks it or
// holds JSON null. Declared columns convert by their kind (a vector is read
// from its sidecar and charged), extras as JSON values do. Corrupt
// "dense-v3 row: {}" for a member that does not decode, "projected vector"
// for a vector column that holds no array of numbers.
run::QueryResult<GqlValue> read_node_property(database::Database& db, store::EntityId node, std::string_view name,
                                              run::BudgetMeter& meter);

// The edge's property value: the bag it carries, free of charge, or else
// its primary entry read and decoded, every time it is asked (nothing is
// remembered in the EdgeRef).
run::QueryResult<std::shared_ptr<const JsonValue>> read_edge_properties(database::Database& db, const EdgeRef& edge,
                                                                        run::BudgetMeter& meter);

// The edge's property `name` (no reserved names): NULL when absent or when
// the properties are not an object.
run::QueryResult<GqlValue> read_edge_property(database::Database& db, const EdgeRef& edge, std::string_view name,
                                              run::BudgetMeter& meter);

// A node document's member names in its (ascending byte) order, `__zq_key`
// given as `_key` where it sorts.
std::vector<std::string> document_field_names(const JsonValue& document);
// An edge property object's member names in its order; none for a value
// that is not an object.
std::vector<std::string> edge_property_names(const JsonValue& properties);

}  // namespace dravino::engine::query::gql

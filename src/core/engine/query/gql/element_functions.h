// The thirteen element and path functions of GQL over a non-NULL argument:
// the parts of a path, element identifiers, labels, property names and a
// list's length. Only LABELS and PROPERTY_NAMES read the store, charging
// the page's meter; everything else works on the value alone. A wrong
// argument kind is 42804 "{function} takes {kinds}, not {kind}", carried as
// a Constraint error with its SQLSTATE.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/gql/gql_value.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::gql {

// The codes are the positions in kElementFnNames.
enum class ElementFn : uint8_t {
  PathLength, PathFirst, PathLast, Nodes, Edges, IsAcyclic, IsTrail, ElementId, SourceNodeId,
  DestinationNodeId, Labels, PropertyNames, ArrayLength,
};

inline constexpr std::array<std::string_view, 13> kElementFnNames = {
    "PATH_LENGTH", "PATH_FIRST",     "PATH_LAST",           "NODES",  "EDGES",
    "IS_ACYCLIC",  "IS_TRAIL",       "ELEMENT_ID",          "SOURCE_NODE_ID",
    "DESTINATION_NODE_ID", "LABELS", "PROPERTY_NAMES",      "ARRAY_LENGTH",
};

run::QueryResult<GqlValue> eval_element_function(ElementFn function, const GqlValue& argument,
                                                 database::Database& db, run::BudgetMeter& meter);

// "n1:{collection}.{sequence}".
std::string node_element_id(const store::EntityId& node);
// "e1:{source}:{context}:{type}:{destination}:{edge id}", each node as
// "{collection}.{sequence}", an edge without an id ending in 0.
std::string edge_element_id(const EdgeRef& edge);

}  // namespace dravino::engine::query::gql

// A database with the graph turned on and a collection `c` of documents, for
// the tests of links, neighbours and edge tables; edge tables are made and
// bound the way CREATE TABLE and CREATE PROPERTY GRAPH will make them, and
// rows are inserted along the INSERT statement's road.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"

namespace dravino::testing {

// The edge-table statements' road through the engine, for tests and crash
// writers: the binding, then the statement's engine calls.
// INSERT of one row: the edge and its id; AlreadyExists when the table holds
// an edge with the same key (the statement's duplicate-key refusal).
engine::Result<std::pair<engine::catalog::EdgeKey, uint64_t>> insert_edge_row(engine::database::Database& db,
                                                                              uint32_t table, const JsonValue& row);
// DELETE ... WHERE `filter`: the number of edges removed; a failed removal
// poisons.
engine::Result<uint64_t> delete_edge_rows(engine::database::Database& db, uint32_t table, const JsonValue& filter);

class GraphFixture : public CatalogFixture {
 public:
  explicit GraphFixture(std::optional<kernel::ResourceLimits> limits = std::nullopt);

  uint32_t documents() const { return documents_; }
  // The document of `key` in `c`, put as {} when it is not there.
  engine::store::EntityId doc(const std::string& key);
  // Table `name` with Text columns s and d and `properties`, declared an
  // edge table over `c` keyed by `key` and bound to edge type `label` of
  // property graph "g"; its id.
  uint32_t edge_table(const std::string& name, const std::string& label,
                      std::vector<engine::store::Column> properties = {}, std::vector<std::string> key = {},
                      std::vector<engine::catalog::ColumnRule> rules = {});

 private:
  uint32_t documents_ = 0;
};

// An edge of the base graph.
engine::catalog::EdgeKey base_edge(engine::store::EntityId from, uint64_t type, engine::store::EntityId to);
// count_keys of the primary tree, for a prefix written as a braced list.
size_t count_keys(engine::database::Database& db, const std::vector<uint8_t>& prefix);

}  // namespace dravino::testing

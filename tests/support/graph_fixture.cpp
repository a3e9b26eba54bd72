/*
 * Sets up a database for graph tests and runs edge inserts and deletes through the engine's own
 * calls. The constructor begins a graph write and makes the collection that holds the ends of
 * every edge table made here. The row functions first resolve the table's binding and pass engine
 * errors back, while the fixture's own steps unwrap their results with must.
 */
#include "support/graph_fixture.h"

namespace dravino::testing {

using namespace engine::catalog;
using namespace engine::database;
using engine::Result;
using engine::catalog::EdgeKey;
using engine::store::EntityId;
using engine::store::Kind;

Result<std::pair<EdgeKey, uint64_t>> insert_edge_row(Database& db, uint32_t table, const JsonValue& row) {
  auto resolved = db.edge_table_binding(table);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto edge = db.edge_from_row(*resolved, row);
  if (!edge) return std::unexpected(std::move(edge.error()));
  // Looked up before insert_edge is called, so a duplicate is refused without inserting anything.
  auto stored = db.select_edges_by_end(*resolved, edge->first, edge->second);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return std::unexpected(engine::Error::already_exists());
  return db.insert_edge(*resolved, edge->first, edge->second);
}

Result<uint64_t> delete_edge_rows(Database& db, uint32_t table, const JsonValue& filter) {
  auto resolved = db.edge_table_binding(table);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto rows = db.select_edges(*resolved, filter);
  if (!rows) return std::unexpected(std::move(rows.error()));
  uint64_t removed = 0;
  for (const auto& row : *rows) {
    // The rows were selected before the loop, so each is checked again right before its removal;
    // one already gone is skipped and not counted.
    auto exists = db.read_edge_pair(row.key, row.id);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) continue;
    if (auto r = db.delete_edges(row.key, row.id, db.has_feature(FEATURE_ENDPOINT_SETS)); !r) {
      // Earlier rows may already be removed at this point, so the database is poisoned and not
      // used further with half a delete.
      db.poison();
      return std::unexpected(std::move(r.error()));
    }
    ++removed;
  }
  return removed;
}

GraphFixture::GraphFixture(std::optional<kernel::ResourceLimits> limits) : CatalogFixture(limits) {
  must(db().begin_graph_write());
  documents_ = must(db().create_collection("public", "c", {}));
}

EntityId GraphFixture::doc(const std::string& key) {
  if (auto found = must(db().entity_by_external_key(documents_, key))) return found->id;
  return must(db().put(documents_, key, JsonValue::object()));
}

uint32_t GraphFixture::edge_table(const std::string& name, const std::string& label,
                                  std::vector<engine::store::Column> properties, std::vector<std::string> key,
                                  std::vector<ColumnRule> rules) {
  auto& db = this->db();
  CollectionDefinition definition{{{"s", Kind::Text}, {"d", Kind::Text}}, {}, std::move(rules)};
  definition.fields.insert(definition.fields.end(), properties.begin(), properties.end());
  const uint32_t table = must(db.create_collection("public", name, definition));
  must(db.create_edge_table(table, {{"s", documents_}, {"d", documents_}}, std::move(key)));
  // The descriptor is read only now, after the collection has become an edge table.
  must(db.declare_edge_type({label, must(db.read_collection_descriptor(table)), "s", "d", "g"}));
  return table;
}

EdgeKey base_edge(EntityId from, uint64_t type, EntityId to) {
  return EdgeKey{from, engine::catalog::EdgeTypeId{type}, to, {}};
}

size_t count_keys(Database& db, const std::vector<uint8_t>& prefix) {
  // The span picks the other overload; passing the vector itself would call this function again
  // without end.
  return count_keys(db, std::span<const uint8_t>(prefix));
}

}  // namespace dravino::testing

// Edge-table inserts: a row (a JSON object keyed by column names) becomes one
// edge of the base graph under the table's edge type. The end columns name
// rows by their TEXT keys; every other non-null member is a property, typed
// by the table's columns and completed by its column rules. The edge is
// id-less when the table's key is exactly its two ends, so that such a table
// holds one edge per pair of rows; otherwise each insert draws an edge id.
#include <algorithm>

#include <fmt/format.h>

#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/column_rules.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_table_rows.h"
#include "core/engine/store/dense_row.h"

namespace dravino::engine::index::graph {

Result<store::EntityId> check_edge_row_references(const JsonValue& row, const catalog::ResolvedEdgeTable& table,
                                                  database::Database& db, std::string_view column,
                                                  uint32_t collection) {
  const auto member = row.find(column);
  // A missing member and an explicit null are the same refusal.
  if (member == row.end() || member->is_null()) {
    return std::unexpected(Error::constraint(
        "23502", fmt::format("null value in column `{}` of `{}`: an edge has two ends", column, table.name)));
  }
  if (!member->is_string()) {
    return std::unexpected(Error::invalid_input_owned(
        fmt::format("`{}` names a row by its TEXT key, not {}", column, json::render_json(*member))));
  }
  const auto& key = member->get_ref<const std::string&>();
  auto found = db.external_key_lookup(collection, key, false, false);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return (*found)->id;
  // The referenced collection is read only on this failing path, to put its name in the message.
  auto referenced = db.live_collection(collection);
  if (!referenced) return std::unexpected(std::move(referenced.error()));
  return std::unexpected(Error::constraint(
      "23503", fmt::format("insert into `{}` violates its reference `{}`: key ({}) is not present in `{}`", table.name,
                           column, key, referenced->name)));
}

Error check_edge_row_not_null(Error error) {
  // The refusal is recognised by its text alone: InvalidInput with NOT NULL somewhere in the
  // message. If the column rules worded it differently, it would pass through here without
  // becoming 23502.
  if (error.kind() == Error::Kind::InvalidInput && error.message().find("NOT NULL") != std::string::npos) {
    return Error::constraint("23502", error.message());
  }
  return error;
}

Result<void> edge_table_row_record(const catalog::ResolvedEdgeTable& table, const JsonValue& properties) {
  JsonValue record = properties;
  record[table.source_column] = "s";
  record[table.destination_column] = "d";
  record[std::string(catalog::KEY_COLUMN)] = "k";
  if (auto encoded = store::encode_dense_row(*table.layout, record); !encoded) {
    return std::unexpected(Error::invalid_input_owned(
        fmt::format("an edge of `{}` does not fit its columns: {}", table.name, encoded.error().message)));
  }
  return {};
}

}  // namespace dravino::engine::index::graph

namespace dravino::engine::database {

using catalog::EdgeKey;

namespace {

// The table's key is exactly its two end columns, in either order.
bool keyed_by_ends(const catalog::ResolvedEdgeTable& table) {
  const auto& key = table.binding.key_columns;
  // The two end columns must differ for the searches to prove anything: with a as both source and
  // destination, the key (a, c) would satisfy both although c is no end.
  return key.size() == 2 && table.source_column != table.destination_column &&
         std::ranges::find(key, table.source_column) != key.end() &&
         std::ranges::find(key, table.destination_column) != key.end();
}

}  // namespace

// Yields the key and properties in the form insert_edge takes. Column names are checked first,
// then both ends are resolved to entities, and only then are the properties collected, completed
// and tested, so an unknown column is reported before any lookup of a referenced row.
Result<std::pair<EdgeKey, JsonValue>> Database::edge_from_row(const catalog::ResolvedEdgeTable& table,
                                                              const JsonValue& row) {
  if (!row.is_object()) return std::unexpected(Error::invalid_input("an edge row is an object"));
  for (const auto& [name, value] : row.items()) {
    if (!table.has_column(name)) {
      return std::unexpected(Error::invalid_input_owned(fmt::format("`{}` has no column `{}`", table.name, name)));
    }
  }
  auto source =
      index::graph::check_edge_row_references(row, table, *this, table.source_column, table.source_collection);
  if (!source) return std::unexpected(std::move(source.error()));
  auto destination = index::graph::check_edge_row_references(row, table, *this, table.destination_column,
                                                             table.destination_collection);
  if (!destination) return std::unexpected(std::move(destination.error()));

  JsonValue properties = JsonValue::object();
  for (const auto& [name, value] : row.items()) {
    // The ends live in the edge key, not in the properties. Nulls are dropped, so with ends a and
    // b the row {"a": "x", "b": "y", "w": null, "n": 2} leaves {"n": 2}, the same as if w had not
    // been given.
    if (name == table.source_column || name == table.destination_column || value.is_null()) continue;
    properties[name] = value;
  }
  auto descriptor = live_collection(table.table);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  // The rules receive the properties by reference and may fill in members. They therefore run
  // before the key columns are checked for values and before the fit test, which both have to see
  // the final object.
  if (!descriptor->column_rules.empty()) {
    if (auto r = apply_column_rules(*clock_, descriptor->column_rules, properties); !r) {
      return std::unexpected(index::graph::check_edge_row_not_null(std::move(r.error())));
    }
  }
  for (const auto& column : table.binding.key_columns) {
    // Both ends were proven present when their references were resolved, and they are not in the
    // properties, so looking for them here would refuse every such key.
    if (column == table.source_column || column == table.destination_column) continue;
    const auto member = properties.find(column);
    if (member == properties.end() || member->is_null()) {
      return std::unexpected(
          Error::constraint("23502", fmt::format("null value in key column `{}` of `{}`", column, table.name)));
    }
  }
  // A test only: the edge is stored as JSON properties, never as this row.
  if (auto r = index::graph::edge_table_row_record(table, properties); !r) return std::unexpected(std::move(r.error()));
  return std::pair{EdgeKey{*source, table.edge_type, *destination, {}}, std::move(properties)};
}

// The steps up to the encoding refuse without poison_with, as no edge has been written yet; a
// failure of the write itself goes through it. The caller gets back the key and the edge id.
Result<std::pair<EdgeKey, uint64_t>> Database::insert_edge(const catalog::ResolvedEdgeTable& table, const EdgeKey& key,
                                                           const JsonValue& properties) {
  if (auto r = begin_edge_write(key); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_edge_endpoint(key.source); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_edge_endpoint(key.destination); !r) return std::unexpected(std::move(r.error()));
  auto encoded = encode_edge_within_limit(properties);
  if (!encoded) return std::unexpected(std::move(encoded.error()));

  // A pair of rows that already has its edge is not refused here: the flag tells write_new_edge
  // so, and the returned id is 0 because such an edge has none of its own.
  if (keyed_by_ends(table)) {
    auto existed = edge_exists(key);
    if (!existed) return std::unexpected(std::move(existed.error()));
    auto written = write_new_edge(key, *encoded, *existed);
    if (!written) return poison_with<std::pair<EdgeKey, uint64_t>>(std::move(written.error()));
    return std::pair{key, uint64_t{0}};
  }
  // Tables without a key, or with a key such as (a, c), come here. Each insert draws its own id,
  // so several edges can join the same two rows.
  auto written = allocate_edge_id(key, *encoded);
  if (!written) return poison_with<std::pair<EdgeKey, uint64_t>>(std::move(written.error()));
  return written;
}

}  // namespace dravino::engine::database

// Edge-table reads. An edge table has no rows and no index over its
// columns: every read walks the edges of the table's type at one end and
// filters them, and refuses an end with more than 65,536 such edges rather
// than answer part of it.
#include <algorithm>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/index/graph/adjacency_cursor.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/index/graph/edge_table_rows.h"

namespace dravino::engine::index::graph {

Result<uint8_t> edge_filter_direction(const catalog::ResolvedEdgeTable& table, const JsonValue& filter) {
  // Only the name is tested, not the value: a filter with null for the source column passes here
  // and is refused later by resolve_edge_filter_end. When both ends are named the source is
  // walked, and select_edges filters by the destination.
  if (filter.contains(table.source_column)) return catalog::DIRECTION_SOURCE;
  if (filter.contains(table.destination_column)) return catalog::DIRECTION_DESTINATION;
  return std::unexpected(Error::invalid_input_owned(fmt::format(
      "a WHERE on `{}` must name `{}` or `{}`: without an end the read is every edge of the type, and there is no "
      "index over edge properties (docs/core/EDGE_TABLES.md §4.5)",
      table.name, table.source_column, table.destination_column)));
}

// update_edge keeps the edge key and replaces the properties alone, so an end cannot change that
// way. The other key columns are barred as well because update_edge makes no search for an edge
// that already has the new key.
bool is_edge_identity_column(const catalog::ResolvedEdgeTable& table, std::string_view column) {
  return column == table.source_column || column == table.destination_column ||
         std::ranges::find(table.binding.key_columns, column) != table.binding.key_columns.end();
}

Result<void> check_edge_patch(const catalog::ResolvedEdgeTable& table, std::string_view display,
                              const JsonValue& patch) {
  if (!patch.is_object()) return std::unexpected(Error::invalid_input("an edge patch is an object"));
  for (const auto& [column, value] : patch.items()) {
    // This test precedes the one for unknown columns, so an end or key column gets the message
    // that points to DELETE and INSERT.
    if (is_edge_identity_column(table, column)) {
      return std::unexpected(Error::invalid_input_owned(fmt::format(
          "UPDATE {} SET {}: `{}` is the edge's identity; a new identity is a DELETE and an INSERT", display, column,
          column)));
    }
    if (!table.has_column(column)) {
      return std::unexpected(Error::invalid_input_owned(fmt::format("`{}` has no column `{}`", display, column)));
    }
  }
  return {};
}

Result<EdgeFilterEnd> resolve_edge_filter_end(const JsonValue& filter, database::Database& db, std::string_view column,
                                              uint32_t collection) {
  const auto member = filter.find(column);
  if (member == filter.end()) return EdgeFilterEnd{};
  if (!member->is_string()) {
    return std::unexpected(Error::invalid_input_owned(
        fmt::format("`{}` names a row by its TEXT key, not {}", column, json::render_json(*member))));
  }
  auto found = db.external_key_lookup(collection, member->get_ref<const std::string&>(), false, false);
  if (!found) return std::unexpected(std::move(found.error()));
  // A key without a row is a normal answer for a read, since it just matches no edge; for an
  // insert, check_edge_row_references makes it a constraint error.
  if (!*found) return EdgeFilterEnd{EdgeFilterEnd::State::NoRow, {}};
  return EdgeFilterEnd{EdgeFilterEnd::State::Row, (*found)->id};
}

}  // namespace dravino::engine::index::graph

namespace dravino::engine::database {

namespace {

using catalog::DIRECTION_DESTINATION;
using catalog::DIRECTION_SOURCE;

bool is_key_column(const catalog::ResolvedEdgeTable& table, std::string_view column) {
  return std::ranges::find(table.binding.key_columns, column) != table.binding.key_columns.end();
}

// Both objects lack the member, or both hold equal values.
bool same_member(const JsonValue& a, const JsonValue& b, const std::string& name) {
  const auto in_a = a.find(name);
  const auto in_b = b.find(name);
  if (in_a == a.end() || in_b == b.end()) return in_a == a.end() && in_b == b.end();
  return json::json_values_equal(*in_a, *in_b);
}

}  // namespace

// Works in two passes. The first walks the cursor and collects the edges, with properties where
// the entry carries a value; the second runs only for the destination and fetches the properties
// from the primary entries. The block around the first pass ends the cursor before the second
// begins. An error in either pass drops the rows collected so far, so the caller never sees part
// of an end.
Result<std::vector<catalog::EdgeRow>> Database::edges_at_end(const catalog::ResolvedEdgeTable& table,
                                                             store::EntityId entity, uint8_t direction) {
  std::vector<catalog::EdgeRow> rows;
  {
    auto cursor = index::graph::AdjacencyCursor::open(*this, entity, direction, {}, table.edge_type);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    while (true) {
      auto entry = cursor->next();
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (!*entry) break;
      auto decoded = cursor->decode_entry(**entry);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      // The test comes after a further edge has been read and before it is added, so an end with
      // exactly 65,536 edges is answered in full and the next edge makes it an error.
      if (rows.size() == catalog::MAX_EDGES_AT_ONE_END) {
        return std::unexpected(Error::invalid_input_owned(
            fmt::format("more than {} edges of `{}` at one end: the read is complete or it is an error",
                        catalog::MAX_EDGES_AT_ONE_END, table.name)));
      }
      catalog::EdgeRow row{decoded->edge, decoded->edge_id, JsonValue()};
      if (decoded->value) {
        auto properties = index::graph::decode_edge_properties(*decoded->value);
        if (!properties) return std::unexpected(std::move(properties.error()));
        row.properties = std::move(*properties);
      }
      rows.push_back(std::move(row));
    }
  }
  // Reverse entries carry no properties: their primary entries hold them.
  if (direction == DIRECTION_DESTINATION) {
    for (auto& row : rows) {
      // This is one more read for each edge, so a walk from the destination costs more than one
      // from the source.
      auto value = read_primary_edge(row.key, row.id);
      if (!value) return std::unexpected(std::move(value.error()));
      auto properties = index::graph::decode_edge_properties(*value);
      if (!properties) return std::unexpected(std::move(properties.error()));
      row.properties = std::move(*properties);
    }
  }
  return rows;
}

Result<std::optional<catalog::EdgeRow>> Database::select_edges_by_end(const catalog::ResolvedEdgeTable& table,
                                                                      const catalog::EdgeKey& key,
                                                                      const JsonValue& properties) {
  // Without a key nothing conflicts.
  if (table.binding.key_columns.empty()) return std::nullopt;
  // Finds the stored edge that has the same table key as the given one. The walk starts at the
  // source if the key names it, else at the destination. That the key names at least one of them
  // is ensured by create_edge_table, and without it the second walk could miss a conflict.
  const bool source_keyed = is_key_column(table, table.source_column);
  const bool destination_keyed = is_key_column(table, table.destination_column);
  auto rows = source_keyed ? edges_at_end(table, key.source, DIRECTION_SOURCE)
                           : edges_at_end(table, key.destination, DIRECTION_DESTINATION);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (auto& row : *rows) {
    // After a walk from the source this test drops nothing; the next one does the work when both
    // ends are in the key. For a key (a, b, c) with ends a and b, the walk fixes a, the next line
    // compares b, and same_member compares c.
    if (source_keyed && row.key.source != key.source) continue;
    if (destination_keyed && row.key.destination != key.destination) continue;
    const bool same_key = std::ranges::all_of(table.binding.key_columns, [&](const std::string& column) {
      // The ends are not among the properties and were compared above as entities.
      if (column == table.source_column || column == table.destination_column) return true;
      return same_member(properties, row.properties, column);
    });
    if (same_key) return std::move(row);
  }
  return std::nullopt;
}

// Resolves the named ends to entities, walks the edges at one of them and removes those that fail
// the rest of the filter. An unknown column is refused before any lookup, so a misspelt name does
// not look like a filter without matches.
Result<std::vector<catalog::EdgeRow>> Database::select_edges(const catalog::ResolvedEdgeTable& table,
                                                             const JsonValue& filter) {
  if (!filter.is_object()) return std::unexpected(Error::invalid_input("an edge filter is an object"));
  for (const auto& [name, value] : filter.items()) {
    if (!table.has_column(name)) {
      return std::unexpected(Error::invalid_input_owned(fmt::format("`{}` has no column `{}`", table.name, name)));
    }
  }
  auto direction = index::graph::edge_filter_direction(table, filter);
  if (!direction) return std::unexpected(std::move(direction.error()));
  auto source = index::graph::resolve_edge_filter_end(filter, *this, table.source_column, table.source_collection);
  if (!source) return std::unexpected(std::move(source.error()));
  auto destination =
      index::graph::resolve_edge_filter_end(filter, *this, table.destination_column, table.destination_collection);
  if (!destination) return std::unexpected(std::move(destination.error()));
  using State = index::graph::EdgeFilterEnd::State;
  // If either named end has no row, no edge can match, so the answer is empty without a walk, even
  // when the other end has more edges than the limit.
  if (source->state == State::NoRow || destination->state == State::NoRow) return std::vector<catalog::EdgeRow>{};
  const bool from_source = *direction == DIRECTION_SOURCE;
  // The entity used here is set: the direction was chosen because the filter names that end, and
  // the case without a row has returned above.
  auto rows = from_source ? edges_at_end(table, source->entity, DIRECTION_SOURCE)
                          : edges_at_end(table, destination->entity, DIRECTION_DESTINATION);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::erase_if(*rows, [&](const catalog::EdgeRow& row) {
    // This matters when both ends are named and the walk came from the source. The source needs no
    // such test: if it is named, it is the end that was walked.
    if (destination->state == State::Row && row.key.destination != destination->entity) return true;
    for (const auto& [name, wanted] : filter.items()) {
      if (name == table.source_column || name == table.destination_column) continue;
      const auto stored = row.properties.find(name);
      // A property the edge lacks matches nothing, not even a wanted null. With the filter {"a":
      // "x", "w": 3}, an edge at x with w = 4 is removed, and so is one without w.
      if (stored == row.properties.end() || !json::json_values_equal(*stored, wanted)) return true;
    }
    return false;
  });
  return rows;
}

}  // namespace dravino::engine::database

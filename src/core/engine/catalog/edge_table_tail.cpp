/*
 * Writes and reads the part of a collection descriptor that describes an edge table: its
 * references, its key columns and, once bound, its edge type. The encoder checks counts and name
 * lengths before it appends, so a refused table leaves the buffer untouched. The decoder walks the
 * same order and stops at the first bad part, returning no partial table. It refuses collection 0
 * and edge type 0, which the encoder writes as given, so callers must supply real ids.
 */
#include "core/engine/catalog/edge_table_tail.h"

#include "core/kernel/be_bytes.h"

#include <fmt/format.h>

namespace dravino::engine::catalog {

using catalog::CatalogTail;
using catalog::put_short_text;

namespace {

constexpr uint8_t TAIL_VERSION = 1;

bool column_name_fits(const std::string& name) { return !name.empty() && name.size() <= UINT8_MAX; }

}  // namespace

Result<void> encode_edge_table_tail(const EdgeTableBinding& table, std::vector<uint8_t>& out) {
  // Each count is stored in one byte; 256 references would be written as 0 and the reader would
  // take the first reference for the key column count.
  if (table.references.size() > UINT8_MAX || table.key_columns.size() > UINT8_MAX) {
    return std::unexpected(Error::invalid_input("an edge table names at most 255 references and key columns"));
  }
  // The results are gathered over all the names first, so one refusal covers references, key
  // columns and the two bound columns.
  bool names_fit = true;
  for (const auto& reference : table.references) names_fit = names_fit && column_name_fits(reference.column);
  for (const auto& column : table.key_columns) names_fit = names_fit && column_name_fits(column);
  if (table.binding) {
    names_fit = names_fit && column_name_fits(table.binding->source_column) &&
                column_name_fits(table.binding->destination_column);
  }
  if (!names_fit) return std::unexpected(Error::invalid_input("an edge table column name is 1..255 bytes"));
  // Only the upper limit applies here: unlike a column name, the graph name may be empty, and the
  // decoder reads it with short_text, not with the column name reader.
  if (table.binding && table.binding->property_graph.size() > UINT8_MAX) {
    return std::unexpected(Error::invalid_input("a property graph name is at most 255 bytes"));
  }
  // An unbound table with one reference, column `src` to collection 7, and no key columns becomes
  // 12 bytes: 1, 1, 3, `src`, 0 0 0 7, 0, 0.
  out.push_back(TAIL_VERSION);
  out.push_back(static_cast<uint8_t>(table.references.size()));
  for (const auto& reference : table.references) {
    put_short_text(out, reference.column);
    kernel::put_be(out, reference.collection);
  }
  out.push_back(static_cast<uint8_t>(table.key_columns.size()));
  for (const auto& column : table.key_columns) put_short_text(out, column);
  // Written even for an unbound table, so the reader can tell a missing binding from a tail that
  // was cut short.
  out.push_back(table.binding ? 1 : 0);
  if (table.binding) {
    put_short_text(out, table.binding->source_column);
    put_short_text(out, table.binding->destination_column);
    kernel::put_be(out, table.binding->edge_type.value);
    put_short_text(out, table.binding->property_graph);
  }
  return {};
}

// Reads the length byte itself, not through short_text, so that a zero length gets an error of its
// own before any text is taken.
Result<std::string> read_edge_table_column_name(CatalogTail& tail) {
  auto length = tail.read<uint8_t>();
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::unexpected(Error::corrupt("empty edge table column name"));
  return tail.text(*length);
}

Result<EdgeTableBinding> decode_edge_table_tail(CatalogTail& tail) {
  auto version = tail.read<uint8_t>();
  if (!version) return std::unexpected(std::move(version.error()));
  // The version comes first because the layout of everything after it depends on it. Another
  // version is reported as unsupported, not as corrupt.
  if (*version != TAIL_VERSION) {
    return std::unexpected(Error::unsupported(fmt::format("edge table tail version {}", *version)));
  }
  EdgeTableBinding table;
  auto references = tail.read<uint8_t>();
  if (!references) return std::unexpected(std::move(references.error()));
  // An 8-bit index is enough: the count is at most 255, so the index reaches it and the loop ends
  // before it could wrap.
  for (uint8_t i = 0; i < *references; ++i) {
    auto column = read_edge_table_column_name(tail);
    if (!column) return std::unexpected(std::move(column.error()));
    auto collection = tail.read<uint32_t>();
    if (!collection) return std::unexpected(std::move(collection.error()));
    if (*collection == 0) return std::unexpected(Error::corrupt("edge table references collection 0"));
    table.references.push_back({std::move(*column), *collection});
  }
  auto keys = tail.read<uint8_t>();
  if (!keys) return std::unexpected(std::move(keys.error()));
  for (uint8_t i = 0; i < *keys; ++i) {
    auto column = read_edge_table_column_name(tail);
    if (!column) return std::unexpected(std::move(column.error()));
    table.key_columns.push_back(std::move(*column));
  }
  auto bound = tail.read<uint8_t>();
  if (!bound) return std::unexpected(std::move(bound.error()));
  // Any other value is refused, so each table has a single stored form.
  if (*bound > 1) return std::unexpected(Error::corrupt("edge table binding flag"));
  if (*bound == 1) {
    EdgeTypeBinding binding;
    // The parts are read in stored order, source, destination, edge type, graph, which is not the
    // order of the struct's members. The binding is filled only after all four have been read.
    auto source = read_edge_table_column_name(tail);
    if (!source) return std::unexpected(std::move(source.error()));
    auto destination = read_edge_table_column_name(tail);
    if (!destination) return std::unexpected(std::move(destination.error()));
    auto edge_type = tail.read<uint64_t>();
    if (!edge_type) return std::unexpected(std::move(edge_type.error()));
    if (*edge_type == 0) return std::unexpected(Error::corrupt("edge table bound to edge type 0"));
    auto graph = tail.short_text();
    if (!graph) return std::unexpected(std::move(graph.error()));
    binding.source_column = std::move(*source);
    binding.destination_column = std::move(*destination);
    binding.edge_type = EdgeTypeId{*edge_type};
    binding.property_graph = std::move(*graph);
    table.binding = std::move(binding);
  }
  return table;
}

}  // namespace dravino::engine::catalog

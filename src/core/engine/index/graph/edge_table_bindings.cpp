// Edge table declaration and bindings. CREATE TABLE with REFERENCES columns
// declares an empty table an edge table (unbound); a property graph binds it
// to an edge type (declare_edge_type), after which it takes edge statements.
// The map from edge type to bound table is built from every descriptor at
// most once between two emptyings of its cache.
#include <algorithm>

#include <fmt/format.h>

#include "core/engine/database/database.h"

namespace dravino::engine::database {

namespace {

using catalog::EdgeTableBinding;
using catalog::EdgeTableReference;

Error refuse(std::string text) { return Error::invalid_input_owned(std::move(text)); }

template <typename Range, typename Value, typename Projection = std::identity>
bool contains(const Range& range, const Value& value, Projection projection = {}) {
  return std::ranges::find(range, value, projection) != std::ranges::end(range);
}

// The pointer refers into the caller's columns, so it holds only as long as the layout they belong
// to; null means that no column has the name.
const store::Column* find_column(std::span<const store::Column> columns, std::string_view name) {
  const auto found = std::ranges::find(columns, name, &store::Column::name);
  return found == columns.end() ? nullptr : &*found;
}

// The collection a reference column names; none when no reference has it.
std::optional<uint32_t> referenced_by(const EdgeTableBinding& binding, std::string_view column) {
  const auto found = std::ranges::find(binding.references, column, &EdgeTableReference::column);
  if (found == binding.references.end()) return std::nullopt;
  return found->collection;
}

}  // namespace

// Every check comes before the one write at the end, so a refused declaration leaves the stored
// descriptor as it was. Only an error of that write goes through poison_with.
Result<void> Database::create_edge_table(uint32_t table, std::vector<EdgeTableReference> references,
                                         std::vector<std::string> key_columns) {
  if (auto r = start_write(); !r) return r;
  auto descriptor = live_collection(table);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (descriptor->edge_table) {
    return std::unexpected(refuse(fmt::format("`{}` is already an edge table", descriptor->name)));
  }
  // The columns searched below are a view into this layout, so the local must stay alive until
  // both loops are done.
  auto layout = this->layout(descriptor->layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // The key column is no column of an edge table.
  const auto columns = std::span((*layout)->columns).subspan(1);

  if (references.empty()) return std::unexpected(refuse("an edge table has at least one REFERENCES column"));
  for (size_t i = 0; i < references.size(); ++i) {
    const auto& reference = references[i];
    const store::Column* column = find_column(columns, reference.column);
    if (!column) {
      return std::unexpected(
          refuse(fmt::format("REFERENCES names `{}`, a column the table has not got", reference.column)));
    }
    if (column->kind != store::Kind::Text) {
      return std::unexpected(
          refuse(fmt::format("REFERENCES column `{}` is {}: an end is named by its row's key, which is TEXT",
                             reference.column, column->kind.display())));
    }
    // Only the references before i are searched, so columns a, b, a are refused at i = 2. The
    // column alone has to be unique: two references may name the same collection, as for edges
    // that join rows of one table.
    if (contains(std::span(references).first(i), reference.column, &EdgeTableReference::column)) {
      return std::unexpected(refuse(fmt::format("`{}` carries REFERENCES twice", reference.column)));
    }
    auto referenced = live_collection(reference.collection);
    if (!referenced) return std::unexpected(std::move(referenced.error()));
    if (referenced->edge_table) {
      return std::unexpected(refuse(fmt::format("`{}` references `{}`, an edge table: an edge joins two rows",
                                                reference.column, referenced->name)));
    }
  }
  // A table may go without a key; select_edges_by_end then reports no conflict for any row.
  if (!key_columns.empty()) {
    for (size_t i = 0; i < key_columns.size(); ++i) {
      if (!find_column(columns, key_columns[i])) {
        return std::unexpected(
            refuse(fmt::format("PRIMARY KEY names `{}`, a column the table has not got", key_columns[i])));
      }
      if (contains(std::span(key_columns).first(i), key_columns[i])) {
        return std::unexpected(refuse(fmt::format("PRIMARY KEY names `{}` twice", key_columns[i])));
      }
    }
    // With ends a and b, the key (a, c) passes and (c) alone is refused. select_edges_by_end
    // relies on this: it walks the edges at one end named by the key and has no other way to find
    // a conflict.
    const bool names_an_end = std::ranges::any_of(key_columns, [&](const std::string& column) {
      return contains(references, column, &EdgeTableReference::column);
    });
    if (!names_an_end) {
      return std::unexpected(
          refuse("an edge table's PRIMARY KEY must name an end: a key over properties alone needs an index over edge "
                 "properties, which does not exist (docs/core/EDGE_TABLES.md §3)"));
    }
  }
  {
    // One step of the scan decides, as a single row is enough to refuse. The enclosing block ends
    // the scan before the descriptor is written.
    auto scan = open_collection_scan(table, std::nullopt);
    if (!scan) return std::unexpected(std::move(scan.error()));
    auto first = scan->next();
    if (!first || *first) {
      return std::unexpected(refuse(fmt::format(
          "`{}` holds rows: a table that is declared an edge table must be empty, because its rows are not edges",
          descriptor->name)));
    }
  }
  // The last member stays empty, which marks the table as unbound: edge_table_binding refuses it
  // until a property graph is recorded there. The map of bound tables gains no entry from this,
  // since it takes only descriptors with a binding.
  descriptor->edge_table = EdgeTableBinding{std::move(references), std::move(key_columns), std::nullopt};
  if (auto r = write_edge_table_binding(*descriptor); !r) return poison_with<void>(std::move(r.error()));
  return {};
}

// The feature is admitted before the descriptor is stored. edge_table_bindings looks at
// descriptors only when the database has the feature, so a binding stored without it would never
// reach the map.
Result<void> Database::write_edge_table_binding(const catalog::CollectionDescriptor& descriptor) {
  if (auto r = admit_feature(catalog::FEATURE_EDGE_TABLES); !r) return r;
  return write_collection_descriptor(descriptor);
}

// Gathers what the insert and read paths need to know of a bound table. A table that is no edge
// table, or is still unbound, is the caller's mistake and gives InvalidInput; a binding that
// disagrees with its own references is Corrupt.
Result<catalog::ResolvedEdgeTable> Database::edge_table_binding(uint32_t table) {
  auto descriptor = live_collection(table);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (!descriptor->edge_table) {
    return std::unexpected(refuse(fmt::format("`{}` is not an edge table", descriptor->name)));
  }
  const auto& binding = *descriptor->edge_table;
  if (!binding.binding) {
    return std::unexpected(refuse(fmt::format(
        "`{0}` is an edge table no property graph has declared yet, so neither end is the source: declare it "
        "with CREATE PROPERTY GRAPH ... EDGE TABLES ({0} SOURCE KEY (...) ... DESTINATION KEY (...) ...)",
        descriptor->name)));
  }
  // The binding holds column names only, and the collections come from the references. With
  // references a to collection 7 and b to 9, a binding with source b and destination a gives
  // source collection 9 and destination collection 7.
  const auto source = referenced_by(binding, binding.binding->source_column);
  const auto destination = referenced_by(binding, binding.binding->destination_column);
  if (!source || !destination) {
    return std::unexpected(Error::corrupt("edge table binding names a column it does not reference"));
  }
  auto layout = this->layout(descriptor->layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  return catalog::ResolvedEdgeTable{descriptor->name,
                                    binding,
                                    binding.binding->source_column,
                                    binding.binding->destination_column,
                                    binding.binding->property_graph,
                                    binding.binding->edge_type,
                                    std::move(*layout),
                                    table,
                                    *source,
                                    *destination};
}

// The cache is set only after the whole walk, so an error midway leaves it empty and the next call
// starts again. Callers get a copy and cannot change the cached map.
Result<catalog::EdgeTableBindingMap> Database::edge_table_bindings() {
  if (edge_table_bindings_) return *edge_table_bindings_;
  catalog::EdgeTableBindingMap map;
  // Without the feature no descriptor is read, and the empty map is cached like a full one.
  if (has_feature(catalog::FEATURE_EDGE_TABLES)) {
    auto names = collection_names();
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& entry : *names) {
      auto id = resolve_collection(entry.schema, entry.name);
      if (!id) return std::unexpected(std::move(id.error()));
      // A listed name that resolves to no collection is passed over, not treated as an error.
      if (!*id) continue;
      auto descriptor = live_collection(**id);
      if (!descriptor) return std::unexpected(std::move(descriptor.error()));
      if (descriptor->edge_table && descriptor->edge_table->binding) {
        // The map holds one table for each edge type; if two descriptors named the same type, the
        // one visited later would replace the earlier.
        map[descriptor->edge_table->binding->edge_type] = **id;
      }
    }
  }
  edge_table_bindings_ = map;
  return map;
}

// The map gives tables by edge type and says nothing of graphs, so each bound table's descriptor
// is read again to compare the graph's name.
Result<std::vector<uint32_t>> Database::edge_tables_of_graph(std::string_view property_graph) {
  auto map = edge_table_bindings();
  if (!map) return std::unexpected(std::move(map.error()));
  std::vector<uint32_t> tables;
  for (const auto& [edge_type, table] : *map) {
    auto descriptor = live_collection(table);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    const auto& binding = descriptor->edge_table;
    if (binding && binding->binding && binding->binding->property_graph == property_graph) tables.push_back(table);
  }
  // Sorting by collection id makes the order independent of how the map iterates over edge types.
  std::ranges::sort(tables);
  return tables;
}

}  // namespace dravino::engine::database

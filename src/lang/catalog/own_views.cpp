/*
 * Builds the rows of the database's own views by walking a snapshot in its stored order.
 * Collections are shown by display name, and the table, column and index builders read them
 * directly. The edge view joins the graph's numeric triples to collection names and to the name
 * dictionary, and falls back to a text holding the number when a name is missing, so no triple is
 * dropped.
 */
#include "lang/catalog/own_views.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "lang/catalog/column_types.h"
#include "lang/catalog/row_values.h"

namespace dravino::lang::catalog {
namespace {

using engine::catalog::IndexState;
using value::RowValue;

constexpr std::string_view BASE_GRAPH = "(base graph)";

std::string state_text(const engine::catalog::IndexLifecycle& lifecycle) {
  switch (lifecycle.state) {
    // Only a building index shows its cursor: with a cursor of 42 the text is "building (after
    // 42)".
    case IndexState::Building: return fmt::format("building (after {})", lifecycle.cursor);
    case IndexState::Ready: return "ready";
    case IndexState::Dropping: return "dropping";
  }
  // The switch has no default, so a state outside the three cases ends here as an empty text.
  return {};
}

// The name of `id` in a dictionary list, none when it has none.
const std::string* name_of(const std::vector<std::pair<uint64_t, std::string>>& names, uint64_t id) {
  // The lists are ordered by name and not by id, so the search is linear. The pointer returned
  // leads into the list and is good only while the list lives unchanged.
  auto found = std::ranges::find(names, id, &std::pair<uint64_t, std::string>::first);
  return found == names.end() ? nullptr : &found->second;
}

}  // namespace

std::vector<CatalogRow> db_tables_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  rows.reserve(snapshot.collections.size());
  for (const SnapshotCollection& c : snapshot.collections) {
    // An unknown row count is shown as null, which keeps it apart from a collection known to hold
    // 0 rows.
    rows.push_back({text(c.display_name()), integer(c.id), c.row_count ? integer(*c.row_count) : RowValue::null(),
                    integer(c.columns.size())});
  }
  return rows;
}

std::vector<CatalogRow> db_columns_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  for (const SnapshotCollection& c : snapshot.collections) {
    const std::string table = c.display_name();
    for (size_t i = 0; i < c.columns.size(); ++i) {
      const SnapshotColumn& column = c.columns[i];
      // The type as declared wins over the SQL name derived from the column's kind. The last cell
      // says only whether a default exists, not what it is.
      rows.push_back({text(table), text(column.name), text(column.kind.display()),
                      text(column.declared_type ? *column.declared_type : sql_type_name(column.kind)), integer(i + 1),
                      RowValue::boolean(column.not_null), RowValue::boolean(column.default_text.has_value())});
    }
  }
  return rows;
}

std::vector<CatalogRow> db_indexes_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  for (const SnapshotCollection& c : snapshot.collections) {
    const std::string table = c.display_name();
    for (const SnapshotIndex& index : c.indexes) {
      rows.push_back({text(table), text(index.name), text(family_name(index.family)), text(index.field),
                      index.expression ? text(*index.expression) : RowValue::null(),
                      text(state_text(index.lifecycle))});
    }
  }
  return rows;
}

std::vector<CatalogRow> db_edges_rows(const CatalogSnapshot& snapshot) {
  std::map<uint32_t, std::string> tables;
  // Names are gathered by id first, so each triple resolves its two collections by lookup instead
  // of rescanning the snapshot.
  for (const SnapshotCollection& c : snapshot.collections) tables.emplace(c.id, c.display_name());
  auto table_name = [&](uint32_t id) {
    auto found = tables.find(id);
    // An id without a collection still gets a row: 7 reads "collection 7".
    return found != tables.end() ? found->second : fmt::format("collection {}", id);
  };
  const GraphShape& graph = snapshot.graph;
  std::vector<CatalogRow> rows;
  rows.reserve(graph.triples.size());
  // The set yields triples by context id, then type, source and destination id, so rows come in id
  // order and not by name.
  for (const EdgeTriple& triple : graph.triples) {
    const std::string* type = name_of(graph.edge_types, triple.edge_type);
    const std::string* context = name_of(graph.contexts, triple.context);
    // Context 0 is tested before the dictionary's answer, so it reads as the base graph whatever
    // the dictionary holds. An unnamed context 5 reads "context 5". The explicit std::string gives
    // the branches of the conditional one type.
    rows.push_back({text(type ? *type : fmt::format("type {}", triple.edge_type)), text(table_name(triple.source)),
                    text(table_name(triple.destination)),
                    text(triple.context == 0 ? std::string(BASE_GRAPH)
                         : context          ? *context
                                            : fmt::format("context {}", triple.context))});
  }
  return rows;
}

std::vector<CatalogRow> db_contexts_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  rows.reserve(snapshot.graph.contexts.size() + 1);
  // The base graph has id 0 and is added by hand ahead of the dictionary's contexts, hence the
  // extra place reserved above.
  rows.push_back({text(BASE_GRAPH), integer(0)});
  for (const auto& [id, name] : snapshot.graph.contexts) rows.push_back({text(name), integer(id)});
  return rows;
}

}  // namespace dravino::lang::catalog

/*
 * Views and searches an edge table's columns in place; the spans are valid only while its layout
 * lives.
 */
#include "core/engine/catalog/edge_tables.h"

#include <algorithm>

namespace dravino::engine::catalog {

// The layout must be set and hold at least the key column that is skipped here.
std::span<const store::Column> ResolvedEdgeTable::columns() const { return std::span(layout->columns).subspan(1); }

bool ResolvedEdgeTable::has_column(std::string_view name) const {
  const auto cols = columns();
  return std::ranges::find(cols, name, &store::Column::name) != cols.end();
}

}  // namespace dravino::engine::catalog

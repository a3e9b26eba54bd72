// Read-only views over parsed statements for the compiler: the conjuncts of
// a WHERE tree kept in place, and the REFERENCES pair of a column, by which
// CREATE TABLE tells an edge table.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lang/sql/ddl/column.h"
#include "lang/sql/where_expr.h"

namespace dravino::lang::sql {

// Appends every conjunct of the tree at `node` to `out`: nested And nodes
// dissolve, anything else is one conjunct, in left-to-right order.
void flatten_and(const WhereExpr& node, std::vector<const WhereExpr*>& out);

// (column name, referenced table) when the column has a REFERENCES clause.
std::optional<std::pair<std::string, std::string>> references_pair(const ddl::ColumnDef& column);

}  // namespace dravino::lang::sql

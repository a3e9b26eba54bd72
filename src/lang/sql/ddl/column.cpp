/*
 * Pairs a column's name with the table its REFERENCES clause names, leaving out the referenced
 * column.
 */
#include "lang/sql/ddl/column.h"

namespace dravino::lang::sql::ddl {

std::optional<std::pair<std::string, std::string>> references_pair(const ColumnDef& column) {
  if (!column.references) return std::nullopt;
  return std::pair{column.name, column.references->table};
}

}  // namespace dravino::lang::sql::ddl

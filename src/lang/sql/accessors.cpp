#include "lang/sql/accessors.h"

namespace dravino::lang::sql {

using sql::ddl::ColumnDef;

// Recursion is bounded: a parsed tree is no deeper than the nesting limit.
void flatten_and(const WhereExpr& node, std::vector<const WhereExpr*>& out) {
  if (const auto* conjunction = node.as<WhereExpr::And>()) {
    for (const WhereExpr& operand : conjunction->operands) flatten_and(operand, out);
    return;
  }
  out.push_back(&node);
}

std::optional<std::pair<std::string, std::string>> references_pair(const ColumnDef& column) {
  if (!column.references) return std::nullopt;
  return std::pair{column.name, column.references->table};
}

}  // namespace dravino::lang::sql

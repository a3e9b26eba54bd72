/*
 * Maps a statement kind to its name through a constant table, without building a string.
 */
#include "lang/front/statement.h"

#include <array>

namespace dravino::lang::front {

std::string_view statement_kind_name(StatementKind kind) {
  static constexpr std::array<std::string_view, 31> kNames = {
      "Select",
      "ExplainSelect",
      "GraphTable",
      "ExplainGraphTable",
      "Insert",
      "PropertyGraph",
      "DropPropertyGraph",
      "AddUnique",
      "UpdateKey",
      "Update",
      "DeleteKey",
      "Delete",
      "ExplainWrite",
      "BeginBulk",
      "EndBulk",
      "CreateTable",
      "CreateIndex",
      "DropTable",
      "ExplainDropTable",
      "DropIndex",
      "CreateSchema",
      "DropSchema",
      "AlterTable",
      "ExplainAlterTable",
      "Begin",
      "Commit",
      "Rollback",
      "SetKnob",
      "SetText",
      "FromlessSelect",
      "Show",
  };
  // The index is the enumerator's position, so kNames has to follow the order of StatementKind; a
  // kind inserted into the enum alone would shift the names after it.
  return kNames[static_cast<size_t>(kind)];
}

}  // namespace dravino::lang::front

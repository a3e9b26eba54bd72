// Column types and column definitions as CREATE TABLE, ALTER TABLE ... ADD
// COLUMN and ALTER COLUMN ... TYPE write them: the stored Kind with its
// declared spelling, and what a collection descriptor keeps for a field
// (one DEFAULT generator of a closed set, NOT NULL, the key and unique
// markers, and the REFERENCES target that makes a table an edge table).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/engine/catalog/column_rule.h"
#include "core/engine/store/kind.h"
#include "lang/lang_error.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql::ddl {

struct ColumnType {
  engine::store::Kind kind = engine::store::Kind::Text;
  std::string declared_type;  // the canonical spelling: "INT", "TIMESTAMPTZ", "GEOMETRY(Point,4326)", ...
  bool operator==(const ColumnType&) const = default;
};

// What a DEFAULT may generate: the engine's closed set, whose value the
// engine fills at write time.
using DefaultGenerator = engine::catalog::ColumnGenerator;

struct ColumnRule {
  std::optional<DefaultGenerator> generator;
  bool not_null = false;
  bool operator==(const ColumnRule&) const = default;
};

struct ColumnReference {
  std::string table;  // stored form
  std::optional<std::string> column;
  bool operator==(const ColumnReference&) const = default;
};

struct ColumnDef {
  std::string name;
  ColumnType column_type;
  std::optional<ColumnReference> references;
  std::optional<ColumnRule> rule;  // present when DEFAULT or NOT NULL was written
  bool primary_key = false;
  bool unique = false;
  bool operator==(const ColumnDef&) const = default;
};

// (column name, referenced table) when the column has a REFERENCES clause,
// by which CREATE TABLE tells an edge table.
std::optional<std::pair<std::string, std::string>> references_pair(const ColumnDef& column);

// --- Grammar (column_parse.cpp).
// One SQL column type mapped onto its stored Kind and declared spelling.
LangResult<ColumnType> column_type(front::Parser& p);
// A column name, its type and its column constraints.
LangResult<ColumnDef> column_def(front::Parser& p);

}  // namespace dravino::lang::sql::ddl

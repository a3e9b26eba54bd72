/*
 * Turns one catalog snapshot into information_schema rows. The builders share no state and differ
 * in grain: schemata follows the snapshot's schema list, columns nests columns inside collections,
 * and the other three give one row per collection. A row is a bare list of cells, so a cell's
 * place is its only link to a column; adding, dropping or swapping one shifts the meaning of those
 * after it. Cells without a value to report are null.
 */
#include "lang/catalog/information_schema_rows.h"

#include "lang/catalog/column_types.h"
#include "lang/catalog/row_values.h"

namespace dravino::lang::catalog {
namespace {

struct DataType {
  std::string_view udt_name;
  std::string_view data_type;
};

// information_schema's name of each type a column can have; the two
// extension types are USER-DEFINED, as PostgreSQL shows any type of an
// extension.
constexpr DataType DATA_TYPES[] = {
    {"text", "text"},       {"int8", "bigint"}, {"float8", "double precision"},
    {"bool", "boolean"},    {"jsonb", "jsonb"}, {"date", "date"},
    {"timestamptz", "timestamp with time zone"},
};

std::string_view data_type(std::string_view udt_name) {
  for (const DataType& entry : DATA_TYPES) {
    // The match is on exact bytes, so "int8" gives "bigint", while "vector" matches nothing and
    // falls through to the return below.
    if (entry.udt_name == udt_name) return entry.data_type;
  }
  return "USER-DEFINED";
}

// Decides the schema a column's type is reported under: public for these two, pg_catalog for the
// rest, in line with the namespaces in the pg_types table.
bool extension_type(uint32_t oid) { return oid == GEOMETRY_TYPE_OID || oid == VECTOR_TYPE_OID; }

}  // namespace

std::vector<CatalogRow> schemata_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  for (std::string_view schema : snapshot.every_schema()) {
    rows.push_back({text(CATALOG_NAME), text(schema), text("postgres"), null(), null(), text("UTF8"), null()});
  }
  return rows;
}

std::vector<CatalogRow> tables_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  rows.reserve(snapshot.collections.size());
  for (const SnapshotCollection& c : snapshot.collections) {
    rows.push_back({text(CATALOG_NAME), text(c.schema), text(c.name), text("BASE TABLE"), null(), null(), null(),
                    null(), null(), text("YES"), text("NO"), null()});
  }
  return rows;
}

std::vector<CatalogRow> columns_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  for (const SnapshotCollection& c : snapshot.collections) {
    for (size_t i = 0; i < c.columns.size(); ++i) {
      const SnapshotColumn& column = c.columns[i];
      // One lookup supplies the type's name and OID, so the data type, type schema and type name
      // in a row agree with each other.
      const PgColumnType type = pg_column_type(column.kind, column.declared_type);
      // Positions count from 1, so the column at index 0 is reported as 1. The nullable cell is
      // the inverse of not_null: a NOT NULL column reads "NO".
      rows.push_back({text(CATALOG_NAME), text(c.schema), text(c.name), text(column.name), integer(i + 1),
                      column.default_text ? text(*column.default_text) : null(), text(column.not_null ? "NO" : "YES"),
                      text(data_type(type.name)), null(), null(), null(), null(), text(CATALOG_NAME),
                      text(extension_type(type.oid) ? "public" : "pg_catalog"), text(type.name)});
    }
  }
  return rows;
}

std::vector<CatalogRow> table_constraints_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  rows.reserve(snapshot.collections.size());
  for (const SnapshotCollection& c : snapshot.collections) {
    rows.push_back({text(CATALOG_NAME), text(c.schema), text(c.primary_key_name()), text(CATALOG_NAME), text(c.schema),
                    text(c.name), text("PRIMARY KEY"), text("NO"), text("NO"), text("YES")});
  }
  return rows;
}

std::vector<CatalogRow> key_column_usage_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  rows.reserve(snapshot.collections.size());
  for (const SnapshotCollection& c : snapshot.collections) {
    // The key has a single column, so its position within the constraint is the constant 1.
    rows.push_back({text(CATALOG_NAME), text(c.schema), text(c.primary_key_name()), text(CATALOG_NAME), text(c.schema),
                    text(c.name), text("_key"), integer(1), null()});
  }
  return rows;
}

}  // namespace dravino::lang::catalog

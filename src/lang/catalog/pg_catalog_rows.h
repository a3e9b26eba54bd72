// The rows of the pg_catalog relations, built from one catalog snapshot:
// pg_namespace (a row per schema), pg_class, pg_constraint and pg_tables (a
// row per collection, its primary key on `_key` for pg_constraint),
// pg_attribute (per column), pg_index and pg_indexes (per index) and pg_type
// (the fixed type table). No comment is ever stored, so pg_description has
// no rows.
#pragma once

#include <string>
#include <vector>

#include "lang/catalog/catalog_relation.h"
#include "lang/catalog/catalog_snapshot.h"

namespace dravino::lang::catalog {

std::vector<CatalogRow> pg_namespace_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> pg_class_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> pg_attribute_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> pg_type_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> pg_index_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> pg_indexes_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> pg_constraint_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> pg_tables_rows(const CatalogSnapshot& snapshot);

// The CREATE INDEX statement of `index` on `collection`, as pg_indexes
// shows it: every name quoted where PostgreSQL would quote it, so a client
// that replays it runs that one statement.
std::string index_definition(const SnapshotCollection& collection, const SnapshotIndex& index);

}  // namespace dravino::lang::catalog

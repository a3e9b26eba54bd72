// The rows of the five information_schema relations, built from one catalog
// snapshot: schemata (a row per schema), tables, table_constraints and
// key_column_usage (a row per collection, its primary key on `_key`) and
// columns (a row per column, typed as PostgreSQL names the type).
#pragma once

#include <vector>

#include "lang/catalog/catalog_relation.h"
#include "lang/catalog/catalog_snapshot.h"

namespace dravino::lang::catalog {

std::vector<CatalogRow> schemata_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> tables_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> columns_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> table_constraints_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> key_column_usage_rows(const CatalogSnapshot& snapshot);

}  // namespace dravino::lang::catalog

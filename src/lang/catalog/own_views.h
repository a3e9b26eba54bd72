// The rows of the database's own five views, built from one catalog
// snapshot: db_tables and db_columns (a row per collection and per column),
// db_indexes (per index, with its family and lifecycle), db_edges (per
// triple of the edge walk, names from the dictionary where it has them) and
// db_contexts (the base graph, then each named context).
#pragma once

#include <vector>

#include "lang/catalog/catalog_relation.h"
#include "lang/catalog/catalog_snapshot.h"

namespace dravino::lang::catalog {

std::vector<CatalogRow> db_tables_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> db_columns_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> db_indexes_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> db_edges_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> db_contexts_rows(const CatalogSnapshot& snapshot);

}  // namespace dravino::lang::catalog

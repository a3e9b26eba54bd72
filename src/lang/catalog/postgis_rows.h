// The rows of the two PostGIS relations of `public`: geometry_columns, a row
// per Point or Geo column (every geometry is WGS84, two-dimensional), and
// spatial_ref_sys, the one spatial reference system the database knows,
// EPSG 4326.
#pragma once

#include <vector>

#include "lang/catalog/catalog_relation.h"
#include "lang/catalog/catalog_snapshot.h"

namespace dravino::lang::catalog {

std::vector<CatalogRow> geometry_columns_rows(const CatalogSnapshot& snapshot);
std::vector<CatalogRow> spatial_ref_sys_rows(const CatalogSnapshot& snapshot);

}  // namespace dravino::lang::catalog

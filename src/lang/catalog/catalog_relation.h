// The 21 read-only relations answered from the live catalog: the database's
// own views, the parts of information_schema and pg_catalog that client
// drivers read, and the two PostGIS relations of `public`. The table and
// each relation's column list (with PostgreSQL type OIDs) are what drivers
// see; their order is the lookup order and the answer order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace dravino::lang::catalog {

struct CatalogColumn {
  std::string_view name;
  uint32_t type = 0;  // PostgreSQL type OID
};

struct CatalogRelation {
  std::string_view schema;  // empty for the database's own views
  std::string_view name;
  std::span<const CatalogColumn> columns;

  // A relation name as a statement writes it, bare or "schema.name", ASCII
  // case folded. The bare names `tables` and `columns` are left to
  // collections; information_schema.tables and .columns find them.
  static const CatalogRelation* lookup(std::string_view name);
};

extern const std::array<CatalogRelation, 21> CATALOG_RELATIONS;

}  // namespace dravino::lang::catalog

/*
 * Builds PostGIS catalog rows from a snapshot: one function walks the collections and their
 * columns, the other ignores its argument and returns a constant row. Values go in by position, so
 * their order is the relation's column order.
 */
#include "lang/catalog/postgis_rows.h"

#include "lang/catalog/row_values.h"

namespace dravino::lang::catalog {
namespace {

using engine::store::Kind;

constexpr int64_t WGS84_SRID = 4326;

constexpr std::string_view WGS84_SRTEXT =
    R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],)"
    R"(AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],)"
    R"(UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]])";
static_assert(WGS84_SRTEXT.size() == 256);

}  // namespace

std::vector<CatalogRow> geometry_columns_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  for (const SnapshotCollection& c : snapshot.collections) {
    for (const SnapshotColumn& column : c.columns) {
      // Columns of other kinds hold no geometry, so a collection without Point or Geo columns adds
      // no row.
      if (column.kind != Kind::Point && column.kind != Kind::Geo) continue;
      rows.push_back({text(CATALOG_NAME), text(c.schema), text(c.name), text(column.name), integer(2),
                      integer(WGS84_SRID), text(column.kind == Kind::Point ? "POINT" : "GEOMETRY")});
    }
  }
  return rows;
}

std::vector<CatalogRow> spatial_ref_sys_rows(const CatalogSnapshot&) {
  std::vector<CatalogRow> rows;
  // The SRID constant is the one geometry_columns reports, so a join on srid finds this row.
  rows.push_back({integer(WGS84_SRID), text("EPSG"), integer(WGS84_SRID), text(WGS84_SRTEXT),
                  text("+proj=longlat +datum=WGS84 +no_defs")});
  return rows;
}

}  // namespace dravino::lang::catalog

// Prints the catalog relations that PostgreSQL and PostGIS also have, one
// column a line: schema, relation, column, declared type OID, tab-separated.
#include <cstdio>

#include "lang/catalog/catalog_relation.h"

namespace relations_driver {

int driver_main(int, char**) {
  using dravino::lang::catalog::CatalogRelation;
  for (const CatalogRelation& relation : CatalogRelation::all()) {
    if (relation.schema.empty()) continue;
    for (const auto& column : relation.columns) {
      std::printf("%.*s\t%.*s\t%.*s\t%u\n", static_cast<int>(relation.schema.size()), relation.schema.data(),
                  static_cast<int>(relation.name.size()), relation.name.data(), static_cast<int>(column.name.size()),
                  column.name.data(), column.type);
    }
  }
  return 0;
}

}  // namespace relations_driver

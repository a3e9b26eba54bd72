// CatalogRelation::build_rows: one catalog snapshot, then the builder of the
// relation. The snapshot comes first for every relation, those whose rows do
// not read it included, so a catalog that cannot be read fails them all.
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/catalog/catalog_relation.h"
#include "lang/catalog/catalog_snapshot.h"
#include "lang/catalog/information_schema_rows.h"
#include "lang/catalog/own_views.h"
#include "lang/catalog/pg_catalog_rows.h"
#include "lang/catalog/postgis_rows.h"

namespace dravino::lang::catalog {
namespace {

using Builder = std::vector<CatalogRow> (*)(const CatalogSnapshot&);

// Serves a relation that has no rows. It takes the snapshot only to fit Builder, so a null
// function pointer can keep its one meaning of a missing entry.
std::vector<CatalogRow> no_rows(const CatalogSnapshot&) { return {}; }

struct BuilderEntry {
  std::string_view schema;
  std::string_view name;
  Builder build;
};

// Each pair repeats the spelling in CATALOG_RELATIONS. A relation added there but not here would
// still be found by lookup, yet reading it would end in the unsupported error of build_rows.
constexpr BuilderEntry BUILDERS[] = {
    {"", "db_tables", db_tables_rows},
    {"", "db_columns", db_columns_rows},
    {"", "db_indexes", db_indexes_rows},
    {"", "db_edges", db_edges_rows},
    {"", "db_contexts", db_contexts_rows},
    {"information_schema", "schemata", schemata_rows},
    {"information_schema", "tables", tables_rows},
    {"information_schema", "columns", columns_rows},
    {"information_schema", "table_constraints", table_constraints_rows},
    {"information_schema", "key_column_usage", key_column_usage_rows},
    {"pg_catalog", "pg_namespace", pg_namespace_rows},
    {"pg_catalog", "pg_class", pg_class_rows},
    {"pg_catalog", "pg_attribute", pg_attribute_rows},
    {"pg_catalog", "pg_type", pg_type_rows},
    {"pg_catalog", "pg_index", pg_index_rows},
    {"pg_catalog", "pg_indexes", pg_indexes_rows},
    // No comment is ever stored.
    {"pg_catalog", "pg_description", no_rows},
    {"pg_catalog", "pg_constraint", pg_constraint_rows},
    {"pg_catalog", "pg_tables", pg_tables_rows},
    {"public", "geometry_columns", geometry_columns_rows},
    {"public", "spatial_ref_sys", spatial_ref_sys_rows},
};

// The comparison is exact, with no case folding: a relation found through lookup carries the
// table's lower-case spelling, not the one the statement used.
Builder builder_for(const CatalogRelation& relation) {
  for (const BuilderEntry& entry : BUILDERS) {
    if (entry.schema == relation.schema && entry.name == relation.name) return entry.build;
  }
  return nullptr;
}

// The bare name is enough because no other schema in the table has a relation of either name.
// Every other relation gets None and so skips the graph reads.
GraphPart graph_part(std::string_view name) {
  if (name == "db_edges") return GraphPart::NamesAndEdges;
  if (name == "db_contexts") return GraphPart::Names;
  return GraphPart::None;
}

}  // namespace

LangResult<CatalogRows> CatalogRelation::build_rows(engine::database::Database& db) const {
  auto snapshot = take_catalog_snapshot(db, graph_part(name));
  if (!snapshot) return std::unexpected(LangError::from_engine(std::move(snapshot.error())));
  const Builder build = builder_for(*this);
  if (!build) {
    return std::unexpected(
        LangError::unsupported(fmt::format("no builder for the catalog relation `{}.{}`", schema, name)));
  }
  CatalogRows rows{build(*snapshot), std::nullopt};
  // Only walk_edge_shapes sets this flag, and only a db_edges snapshot runs it, so the notice can
  // name that relation. The rows are still returned: reaching the cap is not an error.
  if (snapshot->graph.walk_stopped) {
    rows.notice = fmt::format(
        "db_edges stopped at {} descents of the edge keyspace: the graph shape is DERIVED from written edges "
        "(GRAPH_CONTRACT 2.5) and the rows below are the triples found up to that cap, not every triple in the graph",
        EDGE_WALK_DESCENTS);
  }
  return rows;
}

}  // namespace dravino::lang::catalog

#include "lang/catalog/catalog_relation.h"

#include <array>

#include "lang/names.h"

namespace dravino::lang::catalog {
namespace {

using namespace pg_type;

constexpr CatalogColumn own_db_tables[] = {
    {"name", TEXT},
    {"id", INT8},
    {"rows", INT8},
    {"fields", INT8},
};
constexpr CatalogColumn own_db_columns[] = {
    {"table", TEXT},
    {"name", TEXT},
    {"kind", TEXT},
    {"declared_type", TEXT},
    {"position", INT8},
    {"not_null", BOOL},
    {"has_default", BOOL},
};
constexpr CatalogColumn own_db_indexes[] = {
    {"table", TEXT},
    {"name", TEXT},
    {"family", TEXT},
    {"field", TEXT},
    {"expression", TEXT},
    {"state", TEXT},
};
constexpr CatalogColumn own_db_edges[] = {
    {"edge_type", TEXT},
    {"from_table", TEXT},
    {"to_table", TEXT},
    {"context", TEXT},
};
constexpr CatalogColumn own_db_contexts[] = {
    {"name", TEXT},
    {"id", INT8},
};
constexpr CatalogColumn is_schemata[] = {
    {"catalog_name", TEXT},
    {"schema_name", TEXT},
    {"schema_owner", TEXT},
    {"default_character_set_catalog", TEXT},
    {"default_character_set_schema", TEXT},
    {"default_character_set_name", TEXT},
    {"sql_path", TEXT},
};
constexpr CatalogColumn is_tables[] = {
    {"table_catalog", TEXT},
    {"table_schema", TEXT},
    {"table_name", TEXT},
    {"table_type", TEXT},
    {"self_referencing_column_name", TEXT},
    {"reference_generation", TEXT},
    {"user_defined_type_catalog", TEXT},
    {"user_defined_type_schema", TEXT},
    {"user_defined_type_name", TEXT},
    {"is_insertable_into", TEXT},
    {"is_typed", TEXT},
    {"commit_action", TEXT},
};
constexpr CatalogColumn is_columns[] = {
    {"table_catalog", TEXT},
    {"table_schema", TEXT},
    {"table_name", TEXT},
    {"column_name", TEXT},
    {"ordinal_position", INT8},
    {"column_default", TEXT},
    {"is_nullable", TEXT},
    {"data_type", TEXT},
    {"character_maximum_length", INT8},
    {"numeric_precision", INT8},
    {"numeric_scale", INT8},
    {"datetime_precision", INT8},
    {"udt_catalog", TEXT},
    {"udt_schema", TEXT},
    {"udt_name", TEXT},
};
constexpr CatalogColumn is_table_constraints[] = {
    {"constraint_catalog", TEXT},
    {"constraint_schema", TEXT},
    {"constraint_name", TEXT},
    {"table_catalog", TEXT},
    {"table_schema", TEXT},
    {"table_name", TEXT},
    {"constraint_type", TEXT},
    {"is_deferrable", TEXT},
    {"initially_deferred", TEXT},
    {"enforced", TEXT},
};
constexpr CatalogColumn is_key_column_usage[] = {
    {"constraint_catalog", TEXT},
    {"constraint_schema", TEXT},
    {"constraint_name", TEXT},
    {"table_catalog", TEXT},
    {"table_schema", TEXT},
    {"table_name", TEXT},
    {"column_name", TEXT},
    {"ordinal_position", INT8},
    {"position_in_unique_constraint", INT8},
};
constexpr CatalogColumn pg_namespace[] = {
    {"oid", OID},
    {"nspname", NAME},
    {"nspowner", OID},
    {"nspacl", TEXT},
};
constexpr CatalogColumn pg_class[] = {
    {"oid", OID},
    {"relname", NAME},
    {"relnamespace", OID},
    {"reltype", OID},
    {"relowner", OID},
    {"relam", OID},
    {"relpages", INT4},
    {"reltuples", FLOAT4},
    {"reltoastrelid", OID},
    {"relhasindex", BOOL},
    {"relisshared", BOOL},
    {"relpersistence", CHAR},
    {"relkind", CHAR},
    {"relnatts", INT2},
    {"relchecks", INT2},
    {"relhasrules", BOOL},
    {"relhastriggers", BOOL},
    {"relhassubclass", BOOL},
    {"relrowsecurity", BOOL},
    {"relispopulated", BOOL},
    {"relreplident", CHAR},
    {"relispartition", BOOL},
    {"reltablespace", OID},
    {"relacl", TEXT},
    {"reloptions", TEXT},
};
constexpr CatalogColumn pg_attribute[] = {
    {"attrelid", OID},
    {"attname", NAME},
    {"atttypid", OID},
    {"attstattarget", INT4},
    {"attlen", INT2},
    {"attnum", INT2},
    {"attndims", INT4},
    {"atttypmod", INT4},
    {"attbyval", BOOL},
    {"attstorage", CHAR},
    {"attalign", CHAR},
    {"attnotnull", BOOL},
    {"atthasdef", BOOL},
    {"attidentity", CHAR},
    {"attgenerated", CHAR},
    {"attisdropped", BOOL},
    {"attislocal", BOOL},
    {"attinhcount", INT4},
    {"attcollation", OID},
};
constexpr CatalogColumn pg_type[] = {
    {"oid", OID},
    {"typname", NAME},
    {"typnamespace", OID},
    {"typowner", OID},
    {"typlen", INT2},
    {"typbyval", BOOL},
    {"typtype", CHAR},
    {"typcategory", CHAR},
    {"typispreferred", BOOL},
    {"typisdefined", BOOL},
    {"typdelim", CHAR},
    {"typrelid", OID},
    {"typelem", OID},
    {"typarray", OID},
    {"typnotnull", BOOL},
    {"typbasetype", OID},
    {"typtypmod", INT4},
    {"typndims", INT4},
};
constexpr CatalogColumn pg_index[] = {
    {"indexrelid", OID},
    {"indrelid", OID},
    {"indnatts", INT2},
    {"indnkeyatts", INT2},
    {"indisunique", BOOL},
    {"indisprimary", BOOL},
    {"indisexclusion", BOOL},
    {"indimmediate", BOOL},
    {"indisclustered", BOOL},
    {"indisvalid", BOOL},
    {"indisready", BOOL},
    {"indislive", BOOL},
    {"indkey", TEXT},
};
constexpr CatalogColumn pg_indexes[] = {
    {"schemaname", NAME},
    {"tablename", NAME},
    {"indexname", NAME},
    {"tablespace", NAME},
    {"indexdef", TEXT},
};
constexpr CatalogColumn pg_description[] = {
    {"objoid", OID},
    {"classoid", OID},
    {"objsubid", INT4},
    {"description", TEXT},
};
constexpr CatalogColumn pg_constraint[] = {
    {"oid", OID},
    {"conname", NAME},
    {"connamespace", OID},
    {"contype", CHAR},
    {"condeferrable", BOOL},
    {"condeferred", BOOL},
    {"convalidated", BOOL},
    {"conrelid", OID},
    {"contypid", OID},
    {"conindid", OID},
    {"conkey", TEXT},
};
constexpr CatalogColumn pg_tables[] = {
    {"schemaname", NAME},
    {"tablename", NAME},
    {"tableowner", NAME},
    {"tablespace", NAME},
    {"hasindexes", BOOL},
    {"hasrules", BOOL},
    {"hastriggers", BOOL},
    {"rowsecurity", BOOL},
};
constexpr CatalogColumn gis_geometry_columns[] = {
    {"f_table_catalog", TEXT},
    {"f_table_schema", TEXT},
    {"f_table_name", TEXT},
    {"f_geometry_column", TEXT},
    {"coord_dimension", INT8},
    {"srid", INT8},
    {"type", TEXT},
};
constexpr CatalogColumn gis_spatial_ref_sys[] = {
    {"srid", INT8},
    {"auth_name", TEXT},
    {"auth_srid", INT8},
    {"srtext", TEXT},
    {"proj4text", TEXT},
};

// The order is the lookup order and the order the relations are described in.
constexpr std::array<CatalogRelation, 21> RELATIONS = {{
    {"", "db_tables", own_db_tables},
    {"", "db_columns", own_db_columns},
    {"", "db_indexes", own_db_indexes},
    {"", "db_edges", own_db_edges},
    {"", "db_contexts", own_db_contexts},
    {"information_schema", "schemata", is_schemata},
    {"information_schema", "tables", is_tables},
    {"information_schema", "columns", is_columns},
    {"information_schema", "table_constraints", is_table_constraints},
    {"information_schema", "key_column_usage", is_key_column_usage},
    {"pg_catalog", "pg_namespace", pg_namespace},
    {"pg_catalog", "pg_class", pg_class},
    {"pg_catalog", "pg_attribute", pg_attribute},
    {"pg_catalog", "pg_type", pg_type},
    {"pg_catalog", "pg_index", pg_index},
    {"pg_catalog", "pg_indexes", pg_indexes},
    {"pg_catalog", "pg_description", pg_description},
    {"pg_catalog", "pg_constraint", pg_constraint},
    {"pg_catalog", "pg_tables", pg_tables},
    {"public", "geometry_columns", gis_geometry_columns},
    {"public", "spatial_ref_sys", gis_spatial_ref_sys},
}};

constexpr std::string_view INFORMATION_SCHEMA = "information_schema";

// `information_schema.tables` and `.columns` answer only to their qualified
// names, so that the bare words stay free for collections.
bool qualified_only(const CatalogRelation& relation) {
  return relation.schema == INFORMATION_SCHEMA && (relation.name == "tables" || relation.name == "columns");
}

}  // namespace

std::span<const CatalogRelation> CatalogRelation::all() { return RELATIONS; }

const CatalogRelation* CatalogRelation::lookup(std::string_view name) {
  const size_t stop = name.find('.');
  if (stop == std::string_view::npos) {
    for (const CatalogRelation& relation : RELATIONS) {
      if (eq_ignore_ascii_case(relation.name, name) && !qualified_only(relation)) return &relation;
    }
    return nullptr;
  }
  // A second full stop stays in the name part, which then matches nothing.
  const std::string_view schema = name.substr(0, stop);
  const std::string_view bare = name.substr(stop + 1);
  for (const CatalogRelation& relation : RELATIONS) {
    if (eq_ignore_ascii_case(relation.name, bare) && eq_ignore_ascii_case(relation.schema, schema)) return &relation;
  }
  return nullptr;
}

}  // namespace dravino::lang::catalog

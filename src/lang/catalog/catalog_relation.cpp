/*
 * Holds the column lists and the table of the catalog relations, and resolves a statement's
 * relation name to its table entry. The lists are static arrays, and each entry only views its
 * list through a span, so a relation pointer and its columns stay valid for the whole run. A
 * resolved entry is what build_rows later runs on, with its schema and name choosing the row
 * builder. The types here are declarations only; nothing in this code compares them with the rows
 * a builder makes.
 */
#include "lang/catalog/catalog_relation.h"

#include "lang/names.h"

namespace dravino::lang::catalog {
namespace {

// The PostgreSQL type OIDs the relations declare.
constexpr uint32_t kBool = 16, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
                   kFloat4 = 700;

constexpr CatalogColumn k_db_tables[] = {
    {"name", kText}, {"id", kInt8}, {"rows", kInt8}, {"fields", kInt8},
};
// declared_type stands beside kind because the two can differ: the snapshot keeps the stored kind
// for each column, and a declared type only where one was recorded.
constexpr CatalogColumn k_db_columns[] = {
    {"table", kText}, {"name", kText}, {"kind", kText}, {"declared_type", kText}, {"position", kInt8},
    {"not_null", kBool}, {"has_default", kBool},
};
// A plain field index has no expression in the snapshot, while one on lower(f) or f->>'m' has both
// a field and an expression, hence the two columns.
constexpr CatalogColumn k_db_indexes[] = {
    {"table", kText}, {"name", kText}, {"family", kText}, {"field", kText}, {"expression", kText},
    {"state", kText},
};
// All four are names as text, whereas the edge walk gathers numeric ids; a db_edges snapshot
// therefore reads the name dictionary as well.
constexpr CatalogColumn k_db_edges[] = {
    {"edge_type", kText}, {"from_table", kText}, {"to_table", kText}, {"context", kText},
};
constexpr CatalogColumn k_db_contexts[] = {
    {"name", kText}, {"id", kInt8},
};
constexpr CatalogColumn k_schemata[] = {
    {"catalog_name", kText}, {"schema_name", kText}, {"schema_owner", kText},
    {"default_character_set_catalog", kText}, {"default_character_set_schema", kText},
    {"default_character_set_name", kText}, {"sql_path", kText},
};
// information_schema answers its yes-or-no columns, such as is_insertable_into and is_typed, as
// text and not as booleans, unlike the flags of the pg_catalog lists below.
constexpr CatalogColumn k_tables[] = {
    {"table_catalog", kText}, {"table_schema", kText}, {"table_name", kText}, {"table_type", kText},
    {"self_referencing_column_name", kText}, {"reference_generation", kText},
    {"user_defined_type_catalog", kText}, {"user_defined_type_schema", kText},
    {"user_defined_type_name", kText}, {"is_insertable_into", kText}, {"is_typed", kText},
    {"commit_action", kText},
};
// The length, precision and scale columns are kInt8 here, like ordinal_position. PostgreSQL bases
// them on a 4-byte domain, so a driver that goes by the announced OID reads 8 bytes.
constexpr CatalogColumn k_columns[] = {
    {"table_catalog", kText}, {"table_schema", kText}, {"table_name", kText}, {"column_name", kText},
    {"ordinal_position", kInt8}, {"column_default", kText}, {"is_nullable", kText}, {"data_type", kText},
    {"character_maximum_length", kInt8}, {"numeric_precision", kInt8}, {"numeric_scale", kInt8},
    {"datetime_precision", kInt8}, {"udt_catalog", kText}, {"udt_schema", kText}, {"udt_name", kText},
};
constexpr CatalogColumn k_table_constraints[] = {
    {"constraint_catalog", kText}, {"constraint_schema", kText}, {"constraint_name", kText},
    {"table_catalog", kText}, {"table_schema", kText}, {"table_name", kText}, {"constraint_type", kText},
    {"is_deferrable", kText}, {"initially_deferred", kText}, {"enforced", kText},
};
constexpr CatalogColumn k_key_column_usage[] = {
    {"constraint_catalog", kText}, {"constraint_schema", kText}, {"constraint_name", kText},
    {"table_catalog", kText}, {"table_schema", kText}, {"table_name", kText}, {"column_name", kText},
    {"ordinal_position", kInt8}, {"position_in_unique_constraint", kInt8},
};
constexpr CatalogColumn k_pg_namespace[] = {
    {"oid", kOid}, {"nspname", kName}, {"nspowner", kOid}, {"nspacl", kText},
};
// The oid column is the one that attrelid, indrelid, indexrelid and conrelid of the other
// pg_catalog lists refer to in PostgreSQL; all are declared kOid so that such joins compare like
// with like. relacl and reloptions are arrays in PostgreSQL but plain text here.
constexpr CatalogColumn k_pg_class[] = {
    {"oid", kOid}, {"relname", kName}, {"relnamespace", kOid}, {"reltype", kOid}, {"relowner", kOid},
    {"relam", kOid}, {"relpages", kInt4}, {"reltuples", kFloat4}, {"reltoastrelid", kOid},
    {"relhasindex", kBool}, {"relisshared", kBool}, {"relpersistence", kChar}, {"relkind", kChar},
    {"relnatts", kInt2}, {"relchecks", kInt2}, {"relhasrules", kBool}, {"relhastriggers", kBool},
    {"relhassubclass", kBool}, {"relrowsecurity", kBool}, {"relispopulated", kBool}, {"relreplident", kChar},
    {"relispartition", kBool}, {"reltablespace", kOid}, {"relacl", kText}, {"reloptions", kText},
};
// In PostgreSQL a column is identified by attrelid together with attnum, and pg_index and
// pg_constraint refer to columns by that number, so the three relations have to agree on the
// numbering.
constexpr CatalogColumn k_pg_attribute[] = {
    {"attrelid", kOid}, {"attname", kName}, {"atttypid", kOid}, {"attstattarget", kInt4}, {"attlen", kInt2},
    {"attnum", kInt2}, {"attndims", kInt4}, {"atttypmod", kInt4}, {"attbyval", kBool}, {"attstorage", kChar},
    {"attalign", kChar}, {"attnotnull", kBool}, {"atthasdef", kBool}, {"attidentity", kChar},
    {"attgenerated", kChar}, {"attisdropped", kBool}, {"attislocal", kBool}, {"attinhcount", kInt4},
    {"attcollation", kOid},
};
constexpr CatalogColumn k_pg_type[] = {
    {"oid", kOid}, {"typname", kName}, {"typnamespace", kOid}, {"typowner", kOid}, {"typlen", kInt2},
    {"typbyval", kBool}, {"typtype", kChar}, {"typcategory", kChar}, {"typispreferred", kBool},
    {"typisdefined", kBool}, {"typdelim", kChar}, {"typrelid", kOid}, {"typelem", kOid}, {"typarray", kOid},
    {"typnotnull", kBool}, {"typbasetype", kOid}, {"typtypmod", kInt4}, {"typndims", kInt4},
};
// indkey is an int2vector in PostgreSQL and is announced as text here, so a client gets the key
// columns as one string.
constexpr CatalogColumn k_pg_index[] = {
    {"indexrelid", kOid}, {"indrelid", kOid}, {"indnatts", kInt2}, {"indnkeyatts", kInt2},
    {"indisunique", kBool}, {"indisprimary", kBool}, {"indisexclusion", kBool}, {"indimmediate", kBool},
    {"indisclustered", kBool}, {"indisvalid", kBool}, {"indisready", kBool}, {"indislive", kBool},
    {"indkey", kText},
};
constexpr CatalogColumn k_pg_indexes[] = {
    {"schemaname", kName}, {"tablename", kName}, {"indexname", kName}, {"tablespace", kName},
    {"indexdef", kText},
};
constexpr CatalogColumn k_pg_description[] = {
    {"objoid", kOid}, {"classoid", kOid}, {"objsubid", kInt4}, {"description", kText},
};
// conkey is an array of column numbers in PostgreSQL and, like indkey, is announced as text here.
constexpr CatalogColumn k_pg_constraint[] = {
    {"oid", kOid}, {"conname", kName}, {"connamespace", kOid}, {"contype", kChar}, {"condeferrable", kBool},
    {"condeferred", kBool}, {"convalidated", kBool}, {"conrelid", kOid}, {"contypid", kOid},
    {"conindid", kOid}, {"conkey", kText},
};
constexpr CatalogColumn k_pg_tables[] = {
    {"schemaname", kName}, {"tablename", kName}, {"tableowner", kName}, {"tablespace", kName},
    {"hasindexes", kBool}, {"hasrules", kBool}, {"hastriggers", kBool}, {"rowsecurity", kBool},
};
constexpr CatalogColumn k_geometry_columns[] = {
    {"f_table_catalog", kText}, {"f_table_schema", kText}, {"f_table_name", kText},
    {"f_geometry_column", kText}, {"coord_dimension", kInt8}, {"srid", kInt8}, {"type", kText},
};
constexpr CatalogColumn k_spatial_ref_sys[] = {
    {"srid", kInt8}, {"auth_name", kText}, {"auth_srid", kInt8}, {"srtext", kText}, {"proj4text", kText},
};

}  // namespace

// The array size is part of the type: one entry too many does not compile, while one too few
// leaves an empty relation at the end, whose empty name lookup would match against an empty input.
// The extern declaration in the header gives this const object external linkage. Each entry also
// needs a row builder under the same schema and name in BUILDERS.
const std::array<CatalogRelation, 21> CATALOG_RELATIONS = {{
    {"", "db_tables", k_db_tables},
    {"", "db_columns", k_db_columns},
    {"", "db_indexes", k_db_indexes},
    {"", "db_edges", k_db_edges},
    {"", "db_contexts", k_db_contexts},
    {"information_schema", "schemata", k_schemata},
    {"information_schema", "tables", k_tables},
    {"information_schema", "columns", k_columns},
    {"information_schema", "table_constraints", k_table_constraints},
    {"information_schema", "key_column_usage", k_key_column_usage},
    {"pg_catalog", "pg_namespace", k_pg_namespace},
    {"pg_catalog", "pg_class", k_pg_class},
    {"pg_catalog", "pg_attribute", k_pg_attribute},
    {"pg_catalog", "pg_type", k_pg_type},
    {"pg_catalog", "pg_index", k_pg_index},
    {"pg_catalog", "pg_indexes", k_pg_indexes},
    {"pg_catalog", "pg_description", k_pg_description},
    {"pg_catalog", "pg_constraint", k_pg_constraint},
    {"pg_catalog", "pg_tables", k_pg_tables},
    {"public", "geometry_columns", k_geometry_columns},
    {"public", "spatial_ref_sys", k_spatial_ref_sys},
}};

// Returns a pointer into CATALOG_RELATIONS, which the caller does not own, or null when the name
// belongs to no catalog relation. A qualified name must match in both parts; a bare one is matched
// on the name alone, in any schema.
const CatalogRelation* CatalogRelation::lookup(std::string_view name) {
  // The split is at the first dot: `PG_Catalog.pg_class` gives `PG_Catalog` and `pg_class`, while
  // `a.b.c` gives `a` and `b.c`, which matches no entry.
  if (size_t dot = name.find('.'); dot != std::string_view::npos) {
    std::string_view schema = name.substr(0, dot);
    std::string_view bare = name.substr(dot + 1);
    for (const auto& relation : CATALOG_RELATIONS) {
      if (eq_ignore_ascii_case(relation.name, bare) && eq_ignore_ascii_case(relation.schema, schema)) return &relation;
    }
    // There is no second try with the bare part. `public.pg_class` and `public.db_tables` find
    // nothing here, because the first is listed under pg_catalog and the second under the empty
    // schema.
    return nullptr;
  }
  // Bare names are distinct across the schemas of the table, so the first match is the only one.
  // If two schemas ever shared a name, table order would decide.
  for (const auto& relation : CATALOG_RELATIONS) {
    if (!eq_ignore_ascii_case(relation.name, name)) continue;
    // Bare `tables` and `columns` are too common as table names to shadow.
    if (relation.schema == "information_schema" && (relation.name == "tables" || relation.name == "columns")) {
      // Goes on with the scan instead of returning null, so a later relation of the same name in
      // another schema could still match. With the present table the loop runs out and the result
      // is null.
      continue;
    }
    return &relation;
  }
  return nullptr;
}

}  // namespace dravino::lang::catalog

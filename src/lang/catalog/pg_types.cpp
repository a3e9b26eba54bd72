/*
 * Holds the type descriptions in one compile-time table, read in two ways: whole, as a span, or by
 * OID through a binary search for a type's length. Element and array OIDs link entries to each
 * other, so a new array type needs both sides filled in.
 */
#include "lang/catalog/pg_types.h"

#include <algorithm>
#include <array>

#include "lang/catalog/column_types.h"
#include "lang/catalog/oids.h"

namespace dravino::lang::catalog {
namespace {

constexpr uint32_t PG = PG_CATALOG_NAMESPACE_OID;

// bytea has an array type in PostgreSQL; no column of ours is ever bytea,
// so its array is left out.
constexpr auto TYPES = std::to_array<PgTypeEntry>({
    {16, "bool", PG, 1, 'B', 0, 1000},
    {17, "bytea", PG, -1, 'U', 0, 0},
    {20, "int8", PG, 8, 'N', 0, 1016},
    {25, "text", PG, -1, 'S', 0, 1009},
    {701, "float8", PG, 8, 'N', 0, 1022},
    {1000, "_bool", PG, -1, 'A', 16, 0},
    {1009, "_text", PG, -1, 'A', 25, 0},
    {1016, "_int8", PG, -1, 'A', 20, 0},
    {1022, "_float8", PG, -1, 'A', 701, 0},
    {1082, "date", PG, 4, 'D', 0, 1182},
    {1182, "_date", PG, -1, 'A', 1082, 0},
    {1184, "timestamptz", PG, 8, 'D', 0, 1185},
    {1185, "_timestamptz", PG, -1, 'A', 1184, 0},
    {3802, "jsonb", PG, -1, 'U', 0, 3807},
    {3807, "_jsonb", PG, -1, 'A', 3802, 0},
    {GEOMETRY_TYPE_OID, "geometry", PUBLIC_NAMESPACE_OID, -1, 'U', 0, 0},
    {VECTOR_TYPE_OID, "vector", PUBLIC_NAMESPACE_OID, -1, 'U', 0, 0},
});
// The binary search below needs this order, so an entry out of place stops the build.
static_assert(std::ranges::is_sorted(TYPES, {}, &PgTypeEntry::oid));

}  // namespace

std::span<const PgTypeEntry> pg_types() { return TYPES; }

int16_t pg_type_length(uint32_t oid) {
  // The search finds the first OID not below the one asked for, so equality must still be checked:
  // 18 lands on 20 and gives -1.
  auto found = std::ranges::lower_bound(TYPES, oid, {}, &PgTypeEntry::oid);
  return found != TYPES.end() && found->oid == oid ? found->length : int16_t{-1};
}

}  // namespace dravino::lang::catalog

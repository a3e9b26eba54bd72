// The OIDs the catalog rows give user objects: pure functions of their names,
// so an object keeps its OID across opens, processes and machines, and a
// renamed one gets a new one. Each is the 64-bit FNV-1a hash of an input text
// modulo 2,000,000,000, plus 16,385: always in 16,385..2,000,016,384, above
// PostgreSQL's fixed OIDs. The three built-in schemas keep PostgreSQL's own.
#pragma once

#include <cstdint>
#include <string_view>

namespace dravino::lang::catalog {

inline constexpr uint32_t PG_CATALOG_NAMESPACE_OID = 11;
inline constexpr uint32_t PUBLIC_NAMESPACE_OID = 2200;
inline constexpr uint32_t INFORMATION_SCHEMA_NAMESPACE_OID = 13000;

// A collection: hashes the bare name in `public` (exact bytes), else
// schema.name.
uint32_t relation_oid(std::string_view schema, std::string_view name);
// A schema: the three fixed OIDs by exact bytes, else the name and one NUL.
uint32_t namespace_oid(std::string_view schema);
// An index: its name alone.
uint32_t index_oid(std::string_view name);
// A collection's primary-key constraint: its display name followed by _pkey.
uint32_t constraint_oid(std::string_view schema, std::string_view name);

}  // namespace dravino::lang::catalog

/*
 * Computes OIDs from names alone, keeping no table of assigned numbers. The public functions pick
 * the text parts for a kind of object, and hashed_oid runs them through one hash as if they were
 * joined.
 */
#include "lang/catalog/oids.h"

#include <initializer_list>

#include "core/engine/catalog/collection_names.h"

namespace dravino::lang::catalog {
namespace {

constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;
constexpr uint64_t OID_SPAN = 2'000'000'000;
constexpr uint64_t FIRST_USER_OID = 16'385;

using engine::catalog::PUBLIC_SCHEMA;

// The OID of the concatenated parts, hashed without joining them.
uint32_t hashed_oid(std::initializer_list<std::string_view> parts) {
  uint64_t hash = FNV_OFFSET_BASIS;
  for (std::string_view part : parts) {
    for (char c : part) {
      // The cast keeps a byte above 127 from being sign-extended where char is signed, which would
      // change the hash between platforms.
      hash ^= static_cast<uint8_t>(c);
      hash *= FNV_PRIME;
    }
  }
  // The largest result is 1,999,999,999 + 16,385 = 2,000,016,384, which fits in 32 bits.
  return static_cast<uint32_t>(hash % OID_SPAN + FIRST_USER_OID);
}

}  // namespace

uint32_t relation_oid(std::string_view schema, std::string_view name) {
  if (schema == PUBLIC_SCHEMA) return hashed_oid({name});
  return hashed_oid({schema, ".", name});
}

uint32_t namespace_oid(std::string_view schema) {
  if (schema == "pg_catalog") return PG_CATALOG_NAMESPACE_OID;
  if (schema == PUBLIC_SCHEMA) return PUBLIC_NAMESPACE_OID;
  if (schema == "information_schema") return INFORMATION_SCHEMA_NAMESPACE_OID;
  // The explicit length of 1 is needed: built from the literal alone, the view would end at the
  // NUL and be empty.
  return hashed_oid({schema, std::string_view("\0", 1)});
}

uint32_t index_oid(std::string_view name) { return hashed_oid({name}); }

uint32_t constraint_oid(std::string_view schema, std::string_view name) {
  if (schema == PUBLIC_SCHEMA) return hashed_oid({name, "_pkey"});
  return hashed_oid({schema, ".", name, "_pkey"});
}

}  // namespace dravino::lang::catalog

// The fixed set of PostgreSQL types the catalog relations describe: the
// built-in ones a column can have, their arrays, and the system's own
// geometry and vector types. pg_type lists them; pg_attribute reads the
// length of a column's type from them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dravino::lang::catalog {

struct PgTypeEntry {
  uint32_t oid = 0;
  std::string_view name;
  uint32_t namespace_oid = 0;
  int16_t length = -1;  // bytes, -1 for a varying length
  char category = 'U';
  uint32_t element = 0;  // the element type of an array type
  uint32_t array = 0;    // the array type of an element type, 0 for none
};

// The seventeen types, in OID order.
std::span<const PgTypeEntry> pg_types();

// The length of the type `oid`, -1 for a type outside the table.
int16_t pg_type_length(uint32_t oid);

}  // namespace dravino::lang::catalog

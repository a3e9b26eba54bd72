// The SQL and PostgreSQL types of a column kind: the SQL type name the
// database's own views and the SQL compiler show, and the PostgreSQL type
// (OID and name) that drivers read, where a declared TIMESTAMP or DATE text
// wins over the stored kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/store/kind.h"

namespace dravino::lang::catalog {

// The system's own OIDs of the two extension types.
inline constexpr uint32_t GEOMETRY_TYPE_OID = 18000;
inline constexpr uint32_t VECTOR_TYPE_OID = 18001;

// "TEXT", "BIGINT", ..., "VECTOR(384)".
std::string sql_type_name(engine::store::Kind kind);

struct PgColumnType {
  uint32_t oid = 0;
  std::string_view name;
  bool operator==(const PgColumnType&) const = default;
};

// A declared type text beginning TIMESTAMP (ASCII case folded) is
// timestamptz, one beginning DATE is date; otherwise the kind decides.
PgColumnType pg_column_type(engine::store::Kind kind, std::optional<std::string_view> declared_type);

}  // namespace dravino::lang::catalog

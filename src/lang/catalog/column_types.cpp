/*
 * Maps a stored column kind to the type names shown outside. sql_type_name goes by the kind alone,
 * while pg_column_type looks at the declared text first.
 */
#include "lang/catalog/column_types.h"

#include <fmt/format.h>

#include "lang/names.h"

namespace dravino::lang::catalog {

using engine::store::Kind;

std::string sql_type_name(Kind kind) {
  switch (kind.tag()) {
    case Kind::Tag::Text: return "TEXT";
    case Kind::Tag::Int: return "BIGINT";
    case Kind::Tag::Real: return "DOUBLE PRECISION";
    case Kind::Tag::Bool: return "BOOLEAN";
    case Kind::Tag::Json: return "JSONB";
    case Kind::Tag::Geo: return "GEOMETRY";
    case Kind::Tag::Point: return "GEOMETRY(Point, 4326)";
    case Kind::Tag::Vector: return fmt::format("VECTOR({})", kind.dimension());
  }
  return {};
}

PgColumnType pg_column_type(Kind kind, std::optional<std::string_view> declared_type) {
  if (declared_type) {
    const std::string_view text = *declared_type;
    // Only the beginning counts, so `timestamp(3) with time zone` matches TIMESTAMP. The size test
    // keeps a shorter text such as `DAT` from matching.
    auto starts = [&](std::string_view prefix) {
      return text.size() >= prefix.size() && eq_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
    };
    if (starts("TIMESTAMP")) return {1184, "timestamptz"};
    if (starts("DATE")) return {1082, "date"};
  }
  switch (kind.tag()) {
    case Kind::Tag::Text: return {25, "text"};
    case Kind::Tag::Int: return {20, "int8"};
    case Kind::Tag::Real: return {701, "float8"};
    case Kind::Tag::Bool: return {16, "bool"};
    case Kind::Tag::Json: return {3802, "jsonb"};
    // Both geometry kinds share one PostgreSQL type here; only sql_type_name tells a point apart.
    case Kind::Tag::Geo:
    case Kind::Tag::Point: return {GEOMETRY_TYPE_OID, "geometry"};
    case Kind::Tag::Vector: return {VECTOR_TYPE_OID, "vector"};
  }
  return {};
}

}  // namespace dravino::lang::catalog

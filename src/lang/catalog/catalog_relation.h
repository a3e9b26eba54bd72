// CatalogRelation: the 21 read-only relations that the SQL surface answers
// from the live catalog, in a fixed table compiled into the program: the
// database's own five views (empty schema), the part of `information_schema`
// and `pg_catalog` that PostgreSQL drivers read, and the two PostGIS tables
// of `public`. The column types are PostgreSQL type OIDs, which drivers read
// from a relation's description: the table is an external interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lang_error.h"
#include "lang/value/row_value.h"

namespace dravino::engine::database {
class Database;
}  // namespace dravino::engine::database

namespace dravino::lang::catalog {

// The PostgreSQL type OIDs the table uses.
namespace pg_type {
inline constexpr uint32_t BOOL = 16;
inline constexpr uint32_t CHAR = 18;
inline constexpr uint32_t NAME = 19;
inline constexpr uint32_t INT8 = 20;
inline constexpr uint32_t INT2 = 21;
inline constexpr uint32_t INT4 = 23;
inline constexpr uint32_t TEXT = 25;
inline constexpr uint32_t OID = 26;
inline constexpr uint32_t FLOAT4 = 700;
}  // namespace pg_type

struct CatalogColumn {
  std::string_view name;
  uint32_t type = pg_type::TEXT;
};

using CatalogRow = std::vector<value::RowValue>;

// Every row of one relation, each in the relation's column order, and the
// notice of an edge walk that stopped at its bound (db_edges only).
struct CatalogRows {
  std::vector<CatalogRow> rows;
  std::optional<std::string> notice;
};

struct CatalogRelation {
  std::string_view schema;  // empty for the database's own views
  std::string_view name;
  std::span<const CatalogColumn> columns;

  // The relation a name denotes, bare or `schema.name`, ASCII case folded;
  // none for anything else. The bare names `tables` and `columns` stay free
  // for collections. The answer lives as long as the program.
  static const CatalogRelation* lookup(std::string_view name);
  // The whole table, in lookup order.
  static std::span<const CatalogRelation> all();

  // Every row of this relation from one snapshot of the live catalog,
  // read-only. Fails whole, with the engine's error or the Unsupported "no
  // builder" of a relation from outside the table; never with partial rows.
  LangResult<CatalogRows> build_rows(engine::database::Database& db) const;
};

}  // namespace dravino::lang::catalog

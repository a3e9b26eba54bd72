// CatalogSnapshot: the catalog as the row builders of the catalog relations
// see it, read afresh for each relation and released with its rows: the user
// schemas, and every readable collection with its columns, indexes and live
// row count, `public` first. The graph views add the graph's shape
// (graph_shape.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "lang/catalog/graph_shape.h"

namespace dravino::engine::database {
class Database;
}  // namespace dravino::engine::database

namespace dravino::lang::catalog {

struct SnapshotColumn {
  engine::store::Kind kind = engine::store::Kind::Text;
  std::string name;
  std::optional<std::string> declared_type;  // as written in CREATE TABLE
  std::optional<std::string> default_text;   // the value generator: "now()", "uuid4()", ...
  bool not_null = false;
};

struct SnapshotIndex {
  std::string name;
  std::string field;
  std::string key;                        // the indexed key as SQL, names quoted: f, lower(f) or (f->>'m')
  std::optional<std::string> expression;  // "lower" or ->>'m'; none for a plain field
  bool unique = false;
  engine::catalog::IndexFamily family = engine::catalog::IndexFamily::Scalar;
  engine::catalog::IndexLifecycle lifecycle;
};

struct SnapshotCollection {
  std::string schema;  // `public` for the default schema
  std::string name;
  uint32_t id = 0;
  std::optional<uint64_t> row_count;  // none when the collection keeps no count
  std::vector<SnapshotColumn> columns;  // the key column `_key`, then the fields in layout order
  std::vector<SnapshotIndex> indexes;   // in index-id order

  // The bare name in `public`, else schema.name.
  std::string display_name() const;
  // The name of its primary key on `_key`: the bare name and _pkey.
  std::string primary_key_name() const;
};

struct CatalogSnapshot {
  std::vector<std::string> schemas;  // user schemas by bytes; never `public`
  std::vector<SnapshotCollection> collections;
  GraphShape graph;  // empty unless asked for

  // `public`, `pg_catalog`, `information_schema`, then the user schemas.
  std::vector<std::string_view> every_schema() const;
};

// The catalog name of every *_catalog column of the PostgreSQL relations.
inline constexpr std::string_view CATALOG_NAME = "dravino";

// What of the graph a snapshot reads: nothing, its name dictionary, or the
// dictionary and the edge walk.
enum class GraphPart : uint8_t { None, Names, NamesAndEdges };

// Failed for a poisoned Database, Kernel StorePoisoned for a poisoned store:
// the check every catalog scan and edge seek starts with.
engine::Result<void> check_store_health(engine::database::Database& db);

// A collection of schema sales and name orders is read after every
// collection of `public`; a collection being dropped fails the snapshot with
// its DROPPING refusal.
engine::Result<CatalogSnapshot> take_catalog_snapshot(engine::database::Database& db, GraphPart graph);

// The family as the catalog relations show it: btree, exact, gist, gin,
// quantized, geometry, vamana.
std::string_view family_name(engine::catalog::IndexFamily family);

}  // namespace dravino::lang::catalog

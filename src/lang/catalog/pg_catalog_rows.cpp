/*
 * Renders a snapshot as pg_catalog rows. The relations are tied together by OIDs that each builder
 * computes afresh from names, so builders that refer to the same object must call the same OID
 * function with the same arguments, or a client's joins between them find nothing. Cells are
 * positional, and many are constants for PostgreSQL features that have no counterpart in the
 * snapshot. pg_type alone ignores the snapshot and lists the fixed type table, whose lengths
 * pg_attribute reads as well.
 */
#include "lang/catalog/pg_catalog_rows.h"

#include <algorithm>

#include <fmt/format.h>

#include "lang/catalog/column_types.h"
#include "lang/catalog/oids.h"
#include "lang/catalog/pg_types.h"
#include "lang/catalog/row_values.h"
#include "lang/pgcrypto/pgcrypto.h"
#include "lang/sql_text.h"

namespace dravino::lang::catalog {
namespace {

using engine::catalog::IndexFamily;
using engine::catalog::IndexState;

// The owner of every object: PostgreSQL's bootstrap superuser.
constexpr int64_t OWNER_OID = 10;

// The 1-based position of the column named `field` (exact bytes), 0 for
// none: what pg_index's indkey names.
size_t field_position(const SnapshotCollection& c, std::string_view field) {
  auto found = std::ranges::find(c.columns, field, &SnapshotColumn::name);
  return found == c.columns.end() ? 0 : static_cast<size_t>(found - c.columns.begin()) + 1;
}

}  // namespace

std::string index_definition(const SnapshotCollection& collection, const SnapshotIndex& index) {
  // A text index is shown as a gin index over to_tsvector, the form PostgreSQL knows; other
  // families use their own name as the method. With key body the text form is gin
  // (to_tsvector('simple', body)). The key is inserted as it stands, so it must already be valid
  // SQL, unlike the names below, which pass through quote_ident.
  const std::string method = index.family == IndexFamily::Text
                                 ? fmt::format("gin (to_tsvector('simple', {}))", index.key)
                                 : fmt::format("{} ({})", family_name(index.family), index.key);
  return fmt::format("CREATE {}INDEX {} ON {}.{} USING {}", index.unique ? "UNIQUE " : "", quote_ident(index.name),
                     quote_ident(collection.schema), quote_ident(collection.name), method);
}

std::vector<CatalogRow> pg_namespace_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  for (std::string_view schema : snapshot.every_schema()) {
    // The same function fills the namespace cells of pg_class and pg_constraint, which lets those
    // rows join to this one.
    rows.push_back({integer(namespace_oid(schema)), text(schema), integer(OWNER_OID), null()});
  }
  return rows;
}

std::vector<CatalogRow> pg_class_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  rows.reserve(snapshot.collections.size());
  for (const SnapshotCollection& c : snapshot.collections) {
    // An unknown count becomes 0 here, because the cell is a plain number; db_tables shows null
    // for the same case.
    const double tuples = c.row_count ? static_cast<double>(*c.row_count) : 0.0;
    // Only collections get a row, each as a permanent ("p") ordinary table ("r"). The flag for
    // having indexes follows the snapshot's index list alone, and the primary key does not enter
    // into it.
    rows.push_back({integer(relation_oid(c.schema, c.name)),
                    text(c.name),
                    integer(namespace_oid(c.schema)),
                    integer(0),
                    integer(OWNER_OID),
                    integer(0),
                    integer(0),
                    value::RowValue::floating(tuples),
                    integer(0),
                    boolean(!c.indexes.empty()),
                    boolean(false),
                    text("p"),
                    text("r"),
                    integer(c.columns.size()),
                    integer(0),
                    boolean(false),
                    boolean(false),
                    boolean(false),
                    boolean(false),
                    boolean(true),
                    text("d"),
                    boolean(false),
                    integer(0),
                    null(),
                    null()});
  }
  return rows;
}

std::vector<CatalogRow> pg_attribute_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  for (const SnapshotCollection& c : snapshot.collections) {
    // The OID depends only on the collection, so it is hashed once and reused for its columns.
    const uint32_t relation = relation_oid(c.schema, c.name);
    for (size_t i = 0; i < c.columns.size(); ++i) {
      const SnapshotColumn& column = c.columns[i];
      const uint32_t type = pg_column_type(column.kind, column.declared_type).oid;
      // The length also settles two other cells. An int8 has length 8, so it is passed by value
      // with plain storage "p"; a text has length -1, so it is passed by reference with storage
      // "x". A type missing from the table also yields -1 and is treated as varying.
      const int16_t length = pg_type_length(type);
      rows.push_back({integer(relation),
                      text(column.name),
                      integer(type),
                      integer(-1),
                      integer(length),
                      integer(i + 1),
                      integer(0),
                      integer(-1),
                      boolean(length > 0),
                      text(length > 0 ? "p" : "x"),
                      text("i"),
                      boolean(column.not_null),
                      boolean(column.default_text.has_value()),
                      text(""),
                      text(""),
                      boolean(false),
                      boolean(true),
                      integer(0),
                      integer(0)});
    }
  }
  return rows;
}

// The parameter is unnamed because the types do not depend on the snapshot; it keeps the signature
// equal to that of the other builders.
std::vector<CatalogRow> pg_type_rows(const CatalogSnapshot&) {
  std::vector<CatalogRow> rows;
  rows.reserve(pg_types().size());
  for (const PgTypeEntry& type : pg_types()) {
    // The category is a single char with no terminator, so it is viewed with an explicit length of
    // 1. As in pg_attribute, a positive length means by value.
    rows.push_back({integer(type.oid), text(type.name), integer(type.namespace_oid), integer(OWNER_OID),
                    integer(type.length), boolean(type.length > 0), text("b"), text(std::string_view(&type.category, 1)),
                    boolean(false), boolean(true), text(","), integer(0), integer(type.element), integer(type.array),
                    boolean(false), integer(0), integer(-1), integer(0)});
  }
  return rows;
}

std::vector<CatalogRow> pg_index_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  for (const SnapshotCollection& c : snapshot.collections) {
    const uint32_t relation = relation_oid(c.schema, c.name);
    for (const SnapshotIndex& index : c.indexes) {
      // The state maps to two flags. Building gives ready false and live true, Ready gives both
      // true, and Dropping gives both false. The ready flag fills two neighbouring cells, so an
      // index is shown as valid exactly when it is shown as ready.
      const bool ready = index.lifecycle.state == IndexState::Ready;
      const bool live = index.lifecycle.state != IndexState::Dropping;
      // Each index is shown with one key column. The last cell is that column's position as text:
      // a field that is the third column gives "3", and a field matching no column gives "0",
      // which PostgreSQL uses for an expression.
      rows.push_back({integer(index_oid(index.name)), integer(relation), integer(1), integer(1), boolean(index.unique),
                      boolean(false), boolean(false), boolean(true), boolean(false), boolean(ready), boolean(ready),
                      boolean(live),
                      text(pgcrypto::int_to_text(static_cast<int64_t>(field_position(c, index.field))))});
    }
  }
  return rows;
}

std::vector<CatalogRow> pg_indexes_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  for (const SnapshotCollection& c : snapshot.collections) {
    for (const SnapshotIndex& index : c.indexes) {
      rows.push_back({text(c.schema), text(c.name), text(index.name), null(), text(index_definition(c, index))});
    }
  }
  return rows;
}

std::vector<CatalogRow> pg_constraint_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  rows.reserve(snapshot.collections.size());
  for (const SnapshotCollection& c : snapshot.collections) {
    // The type "p" marks a primary key. The closing "1" is the key's column position, which relies
    // on the primary key being the collection's first column.
    rows.push_back({integer(constraint_oid(c.schema, c.name)), text(c.primary_key_name()),
                    integer(namespace_oid(c.schema)), text("p"), boolean(false), boolean(false), boolean(true),
                    integer(relation_oid(c.schema, c.name)), integer(0), integer(0), text("1")});
  }
  return rows;
}

std::vector<CatalogRow> pg_tables_rows(const CatalogSnapshot& snapshot) {
  std::vector<CatalogRow> rows;
  rows.reserve(snapshot.collections.size());
  for (const SnapshotCollection& c : snapshot.collections) {
    rows.push_back({text(c.schema), text(c.name), text("postgres"), null(), boolean(!c.indexes.empty()),
                    boolean(false), boolean(false), boolean(false)});
  }
  return rows;
}

}  // namespace dravino::lang::catalog

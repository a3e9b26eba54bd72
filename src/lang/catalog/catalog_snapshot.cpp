/*
 * Reads the catalog into plain values that the row builders can use without touching the database
 * again. take_catalog_snapshot checks store health, then reads the user schemas, then each
 * collection with its columns, indexes and row count, and last as much of the graph as the caller
 * asked for. The first failing step ends the whole read with its error, so a partly filled
 * snapshot is not returned.
 */
#include "lang/catalog/catalog_snapshot.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "core/engine/catalog/collection_names.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/database.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "lang/names.h"
#include "lang/overloaded.h"
#include "lang/sql_text.h"

namespace dravino::lang::catalog {
namespace {

using engine::Result;
using engine::catalog::ColumnGenerator;
using engine::catalog::IndexDescriptor;
using engine::catalog::IndexExpression;
using engine::catalog::PUBLIC_SCHEMA;
using engine::database::Database;
namespace store = engine::store;

// The schema records (10 FF schema), by bytes, without `public`.
Result<std::vector<std::string>> read_user_schemas(Database& db) {
  std::vector<std::string> schemas;
  // The second byte confines the walk to the schema markers, so the collection names under the
  // same tag are not visited.
  const uint8_t prefix[] = {engine::catalog::tag::COLLECTION_NAME, 0xFF};
  auto walked =
      store::pagewal::walk_prefix(db.store(), prefix, [&](const kernel::EntryView& entry) -> Result<void> {
        auto key = engine::catalog::decode_collection_name_key(entry.key);
        if (!key) return std::unexpected(std::move(key.error()));
        if (key->schema_marker && key->schema) schemas.push_back(std::move(*key->schema));
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // std::string compares its characters as unsigned bytes, so this order is by bytes and does not
  // depend on a locale.
  std::ranges::sort(schemas);
  // every_schema puts `public` in front by itself; a stored marker for it would otherwise make it
  // appear twice.
  std::erase(schemas, PUBLIC_SCHEMA);
  return schemas;
}

// The visitor has no catch-all case, so a new generator alternative fails to compile until it gets
// a text here. The arguments of uuid5 are fixed words, not the column's actual ones.
std::string generator_text(const ColumnGenerator& generator) {
  return std::visit(Overloaded{
                        [](const ColumnGenerator::Now&) { return std::string("now()"); },
                        [](const ColumnGenerator::Uuid4&) { return std::string("uuid4()"); },
                        [](const ColumnGenerator::Uuid5&) { return std::string("uuid5(namespace, name)"); },
                        [](const ColumnGenerator::Ulid&) { return std::string("ulid()"); },
                    },
                    generator.value);
}

std::vector<SnapshotColumn> snapshot_columns(const engine::catalog::CollectionInfo& info) {
  std::vector<SnapshotColumn> columns;
  columns.reserve(info.columns.size() + 1);
  // The key column is not among info.columns, so it is added by hand, and first: fields a and b
  // give _key, a, b. The extra slot in the reserve above is for it.
  columns.push_back(SnapshotColumn{store::Kind::Text, "_key", "TEXT", std::nullopt, true});
  for (const store::Column& field : info.columns) {
    SnapshotColumn column{field.kind, field.name, std::nullopt, std::nullopt, false};
    // Declared types and column rules are separate lists joined by field name. A field missing
    // from the first keeps no declared type; one missing from the second stays nullable and
    // without a default.
    auto declared = std::ranges::find(info.declared_types, field.name, &engine::catalog::DeclaredColumnType::column);
    if (declared != info.declared_types.end()) column.declared_type = declared->type;
    auto rule = std::ranges::find(info.column_rules, field.name, &engine::catalog::ColumnRule::field);
    if (rule != info.column_rules.end()) {
      column.not_null = rule->not_null;
      if (rule->generator) column.default_text = generator_text(*rule->generator);
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

// Takes the descriptor by value so that its strings can be moved out instead of copied.
SnapshotIndex snapshot_index(IndexDescriptor descriptor) {
  SnapshotIndex index{std::move(descriptor.name),
                      std::move(descriptor.field),
                      {},
                      std::nullopt,
                      descriptor.unique,
                      descriptor.family,
                      descriptor.lifecycle};
  // Has to read index.field: descriptor.field was moved from just above. The expression was not
  // moved and can still be read here and below.
  index.key = index_key_sql(index.field, descriptor.expression);
  if (descriptor.expression) {
    // An index on lower(f) gives `lower`, and one on f->>'m' gives `->>'m'`. The field is left
    // out, as it has its own member.
    index.expression = descriptor.expression->kind == IndexExpression::Kind::Lower
                           ? std::string("lower")
                           : fmt::format("->>'{}'", descriptor.expression->member);
  }
  return index;
}

Result<SnapshotCollection> read_collection(Database& db, uint32_t id) {
  auto info = db.collection_info(id);
  if (!info) return std::unexpected(std::move(info.error()));
  // Called only for its error: this is where a collection that is being dropped is refused, before
  // its indexes and row count are read.
  if (auto live = db.live_collection(id); !live) return std::unexpected(std::move(live.error()));
  auto registry = db.index_registry(id);
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto rows = db.live_row_count(id);
  if (!rows) return std::unexpected(std::move(rows.error()));

  // Schema and name are copied, not moved, because snapshot_columns still reads from info. The
  // count is passed on as it came, so a collection that keeps none stays distinct from one with
  // zero rows.
  SnapshotCollection collection{info->schema, info->name, id, *rows, snapshot_columns(*info), {}};
  collection.indexes.reserve(registry->size());
  for (IndexDescriptor& descriptor : *registry) collection.indexes.push_back(snapshot_index(std::move(descriptor)));
  return collection;
}

// Every collection the name keyspace records, in key order: `public` by
// name bytes, then the others by schema and name. A name that no longer
// resolves is left out; a collection being dropped fails the read.
Result<std::vector<SnapshotCollection>> read_collections(Database& db) {
  auto names = db.collection_names();
  if (!names) return std::unexpected(std::move(names.error()));
  std::vector<SnapshotCollection> collections;
  collections.reserve(names->size());
  for (const engine::catalog::CollectionNameEntry& entry : *names) {
    // The result has two layers: an error means the lookup itself failed and ends the read, while
    // an empty optional means the name has no collection now and is skipped. Hence the double
    // dereference below.
    auto id = db.resolve_collection(entry.schema, entry.name);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) continue;
    auto collection = read_collection(db, **id);
    if (!collection) return std::unexpected(std::move(collection.error()));
    collections.push_back(std::move(*collection));
  }
  return collections;
}

}  // namespace

std::string SnapshotCollection::display_name() const {
  // `public` is replaced by an empty schema, so orders in `public` shows as orders, and orders in
  // sales as sales.orders.
  return display_qualified_name(schema == PUBLIC_SCHEMA ? std::string_view() : std::string_view(schema), name);
}

std::string SnapshotCollection::primary_key_name() const { return name + "_pkey"; }

// The user schemas are returned as views into this snapshot's strings, so the result must not
// outlive the snapshot or a change to its schemas. With hr and sales stored, the answer has five
// names.
std::vector<std::string_view> CatalogSnapshot::every_schema() const {
  std::vector<std::string_view> every{PUBLIC_SCHEMA, "pg_catalog", "information_schema"};
  every.insert(every.end(), schemas.begin(), schemas.end());
  return every;
}

// The database's own flag is tested before the store's, so when both are set the caller gets the
// general failure and not the store error.
Result<void> check_store_health(Database& db) {
  if (db.poisoned()) return std::unexpected(engine::Error::failed());
  if (db.store().poisoned()) {
    return std::unexpected(engine::Error::from_kernel(kernel::KernelError::store_poisoned()));
  }
  return {};
}

Result<CatalogSnapshot> take_catalog_snapshot(Database& db, GraphPart graph) {
  if (auto healthy = check_store_health(db); !healthy) return std::unexpected(std::move(healthy.error()));
  CatalogSnapshot snapshot;
  auto schemas = read_user_schemas(db);
  if (!schemas) return std::unexpected(std::move(schemas.error()));
  snapshot.schemas = std::move(*schemas);
  auto collections = read_collections(db);
  if (!collections) return std::unexpected(std::move(collections.error()));
  snapshot.collections = std::move(*collections);
  // The graph member stays in its default state here, and relations that do not need the graph pay
  // nothing for it.
  if (graph == GraphPart::None) return snapshot;
  if (auto names = read_graph_names(db, snapshot.graph); !names) return std::unexpected(std::move(names.error()));
  if (graph == GraphPart::NamesAndEdges) {
    if (auto walked = walk_edge_shapes(db, snapshot.graph); !walked) return std::unexpected(std::move(walked.error()));
  }
  return snapshot;
}

// There is no default label, so a compiler can warn when a new family has no name here. A value
// outside the enum gives an empty view.
std::string_view family_name(engine::catalog::IndexFamily family) {
  using engine::catalog::IndexFamily;
  switch (family) {
    case IndexFamily::Scalar: return "btree";
    case IndexFamily::ExactVector: return "exact";
    case IndexFamily::SpatialPoint: return "gist";
    case IndexFamily::Text: return "gin";
    case IndexFamily::QuantizedVector: return "quantized";
    case IndexFamily::SpatialGeometry: return "geometry";
    case IndexFamily::VamanaGraph: return "vamana";
  }
  return {};
}

}  // namespace dravino::lang::catalog

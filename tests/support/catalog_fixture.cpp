/*
 * Opens a database in a temporary directory and fills its catalog with collections, indexes and
 * graph names for tests. The free functions work on whatever Database they are given, and the
 * fixture's methods call them or the engine on its own one. Engine errors either come back as a
 * Result or go through must, which fails the test and throws. Writes stay uncommitted until a
 * commit: of the helpers here, only commit_and_reopen and add_graph_names make one.
 */
#include "support/catalog_fixture.h"

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/database/open.h"
#include "core/kernel/be_bytes.h"

namespace dravino::testing {

using namespace engine::catalog;
using namespace engine::database;
using engine::store::Column;
using engine::store::Kind;
using engine::store::pagewal::StoreConfig;

// The span borrows the text's memory, so the text must outlive it.
std::span<const uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

CatalogFixture::CatalogFixture(std::optional<kernel::ResourceLimits> limits) {
  db_ = must(open_database(dir_.path(), StoreConfig{}, limits));
}

engine::Result<void> CatalogFixture::reopen() {
  // The old database is closed before the directory is opened again. If opening fails, db_ stays
  // null and db() must not be used.
  db_.reset();
  auto opened = open_database(dir_.path(), StoreConfig{});
  if (!opened) return std::unexpected(std::move(opened.error()));
  db_ = std::move(*opened);
  return {};
}

void CatalogFixture::commit_and_reopen() {
  must(db_->commit());
  must(reopen());
}

engine::Result<uint32_t> write_collection_records(Database& db, const std::string& name,
                                                  const std::vector<Column>& columns,
                                                  const std::optional<std::string>& schema) {
  // The header's counters supply both new ids; they are moved on only by the last write, after the
  // records that use them.
  auto counters = db.read_collection_header();
  if (!counters) return std::unexpected(std::move(counters.error()));
  // The key column comes first, ahead of the caller's columns.
  engine::store::Layout layout{{{std::string(KEY_COLUMN), Kind::Text}}, counters->next_layout};
  layout.columns.insert(layout.columns.end(), columns.begin(), columns.end());
  if (auto r = db.write_layout(layout); !r) return std::unexpected(std::move(r.error()));
  CollectionDescriptor descriptor;
  descriptor.id = counters->next_collection;
  descriptor.layout_id = counters->next_layout;
  descriptor.name = name;
  descriptor.schema = schema;
  if (auto r = db.write_collection_descriptor(descriptor); !r) return std::unexpected(std::move(r.error()));
  std::vector<uint8_t> id;
  // The name record maps schema and name to the collection's id, stored big-endian.
  kernel::put_be(id, descriptor.id);
  auto writer = db.begin_store_write();
  if (!writer) return std::unexpected(std::move(writer.error()));
  if (auto r = engine::store::lift((*writer)->put(encode_collection_name_key(schema, name), id)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = db.write_sequence_record(descriptor.id, 1); !r) return std::unexpected(std::move(r.error()));
  if (db.has_feature(FEATURE_LIVE_ROW_COUNTS)) {
    auto r = engine::store::lift((*writer)->put(live_row_count_key(descriptor.id), encode_live_row_count({0, 1})));
    if (!r) return std::unexpected(std::move(r.error()));
  }
  // Both counters advance by one, so the next collection gets a fresh id and a fresh layout.
  auto r = db.write_collection_header(counters->next_collection + 1, counters->next_layout + 1);
  if (!r) return std::unexpected(std::move(r.error()));
  return descriptor.id;
}

std::optional<IndexDescriptor> index_named(Database& db, uint32_t collection, const std::string& name) {
  for (auto& descriptor : must(db.index_registry(collection))) {
    if (descriptor.name == name) return descriptor;
  }
  return std::nullopt;
}

void add_graph_names(Database& db, uint64_t types, uint64_t contexts) {
  must(db.begin_graph_write());
  auto header = must(db.graph_header());
  for (uint64_t i = 1; i <= types + contexts; ++i) {
    // Types come first: with 2 types and 1 context, i = 1 and 2 add types and i = 3 adds the
    // context.
    const bool type = i <= types;
    // The counters are raised in a copy that is written along with the name; it becomes the
    // current header only after that write succeeds.
    auto next = header;
    const uint64_t id = type ? next.next_edge_type++ : next.next_context++;
    ++(type ? next.edge_type_count : next.context_count);
    using engine::catalog::GraphNameKind;
    const GraphNameKind kind = type ? GraphNameKind::EdgeType : GraphNameKind::Context;
    must(db.add_graph_name(kind, id, (type ? "t" : "g") + std::to_string(id), next));
    header = next;
    // Names after the last multiple of 512 are left for the caller to commit: 1000 names leave 488
    // pending.
    if (i % 512 == 0) must(db.commit());
  }
}

size_t count_keys(Database& db, std::span<const uint8_t> prefix, const std::optional<PerIndexTree>& tree) {
  std::vector<std::vector<uint8_t>> keys;
  // SIZE_MAX lifts the limit on collected keys, so the count is not cut short.
  must(collect_prefix_keys(db, tree, prefix, SIZE_MAX, keys));
  return keys.size();
}

uint32_t CatalogFixture::add_collection(const std::string& name, std::vector<Column> columns,
                                        std::optional<std::string> schema) {
  // The feature is admitted before any record that names a schema is written.
  if (schema) must(db_->admit_feature(FEATURE_SCHEMAS));
  return must(write_collection_records(*db_, name, columns, schema));
}

uint64_t CatalogFixture::add_scalar_index(uint32_t collection, const std::string& name, const std::string& field,
                                          Kind kind, bool tree, bool unique,
                                          std::optional<IndexExpression> expression) {
  IndexRequest request;
  request.collection = collection;
  request.name = name;
  request.field = field;
  request.kind = kind;
  request.unique = unique;
  // An expression forces a per-index tree even when the caller passes false.
  request.per_index_tree = tree || expression;
  if (expression) {
    request.features = FEATURE_EXPRESSION_INDEX;
    if (expression->kind == IndexExpression::Kind::JsonMember) request.features |= FEATURE_JSON_PATH_INDEX;
  }
  // Moved only now, because the lines above still read the expression.
  request.expression = std::move(expression);
  return must(db_->add_index(request));
}

void CatalogFixture::put_copies(const CopyKeys& keys, std::span<const uint8_t> bytes) {
  for (const auto& key : keys) must(engine::store::lift(store().put(key, bytes)));
}

}  // namespace dravino::testing

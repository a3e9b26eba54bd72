#include "support/catalog_fixture.h"

#include "core/engine/collections/catalog_bytes.h"
#include "core/engine/collections/counter_records.h"
#include "core/engine/collections/database_open.h"
#include "core/engine/collections/stored_layout.h"

namespace dravino::testing {

using namespace engine::collections;
using engine::store::Column;
using engine::store::Kind;
using engine::store::pagewal::StoreConfig;

std::span<const uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

CatalogFixture::CatalogFixture(std::optional<kernel::ResourceLimits> limits) {
  db_ = must(open_database(dir_.path(), StoreConfig{}, limits));
}

engine::Result<void> CatalogFixture::reopen() {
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

uint32_t CatalogFixture::add_collection(const std::string& name, std::vector<Column> columns,
                                        std::optional<std::string> schema) {
  if (schema) must(db_->admit_feature(FEATURE_SCHEMAS));
  const auto counters = must(db_->read_collection_header());
  engine::store::Layout layout{{{std::string(KEY_COLUMN), Kind::Text}}, counters.next_layout};
  layout.columns.insert(layout.columns.end(), columns.begin(), columns.end());
  must(db_->write_layout(layout));
  CollectionDescriptor descriptor;
  descriptor.id = counters.next_collection;
  descriptor.layout_id = counters.next_layout;
  descriptor.name = name;
  descriptor.schema = schema;
  must(db_->write_collection_descriptor(descriptor));
  std::vector<uint8_t> id;
  put_be(id, descriptor.id);
  auto writer = must(db_->begin_store_write());
  must(lift(writer->put(encode_collection_name_key(schema, name), id)));
  must(db_->write_sequence_record(descriptor.id, 1));
  if (db_->has_feature(FEATURE_LIVE_ROW_COUNTS)) {
    must(lift(writer->put(live_row_count_key(descriptor.id), encode_live_row_count({0, 1}))));
  }
  must(db_->write_collection_header(counters.next_collection + 1, counters.next_layout + 1));
  return descriptor.id;
}

uint64_t CatalogFixture::add_scalar_index(uint32_t collection, const std::string& name, const std::string& field,
                                          Kind kind, bool tree) {
  IndexRequest request;
  request.collection = collection;
  request.name = name;
  request.field = field;
  request.kind = kind;
  request.per_index_tree = tree;
  return must(db_->add_index(request));
}

void CatalogFixture::put_copies(const CopyKeys& keys, std::span<const uint8_t> bytes) {
  for (const auto& key : keys) must(lift(store().put(key, bytes)));
}

}  // namespace dravino::testing

#include "support/text_table.h"

#include "core/engine/collections/index_upkeep.h"
#include "core/engine/collections/key_space.h"
#include "core/engine/collections/row_change.h"
#include "core/engine/collections/stored_layout.h"
#include "core/engine/collections/typed_collection_header.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_json.h"

namespace dravino::testing {

using namespace engine::collections;
using engine::Error;
using engine::Result;
using engine::store::JsonValue;

namespace {

template <typename T>
std::unexpected<Error> fail(Result<T>& r) {
  return std::unexpected(std::move(r.error()));
}

}  // namespace

TextTable::TextTable(CatalogFixture& fixture, const std::string& name, std::vector<engine::store::Column> columns)
    : db_([&fixture]() -> Database& { return fixture.db(); }),
      collection_(fixture.add_collection(name, std::move(columns))) {}

uint64_t TextTable::add_index(const std::string& name, const std::string& field) {
  IndexRequest request;
  request.collection = collection_;
  request.name = name;
  request.field = field;
  request.family = IndexFamily::Text;
  request.kind = engine::store::Kind::Text;
  request.features = FEATURE_TEXT;
  const uint64_t index = must(db().add_index(request));
  auto store = must(db().begin_store_write());
  must(lift(store->put(engine::index::text::corpus_statistics_key(index),
                       engine::index::text::CorpusStatistics{}.encode())));
  return index;
}

IndexDescriptor TextTable::descriptor(uint64_t index) { return must(db().index_descriptor(index)); }

void TextTable::set_ready(uint64_t index) {
  auto d = descriptor(index);
  d.lifecycle = {IndexState::Ready, 0};
  must(db().write_index_descriptor(d));
}

Result<uint64_t> TextTable::build(uint64_t index) {
  return engine::index::text::TextIndex::build_step(db(), descriptor(index), 32, 64);
}

JsonValue TextTable::document(uint64_t sequence) {
  auto row = must(lift(db().store().get(row_key(collection_, sequence))));
  if (!row) return nullptr;
  const uint32_t layout = must(engine::store::read_row_header(*row));
  auto decoded = must(engine::store::decode_dense_row_json(
      db().store(), *must(db().layout(layout)), {sequence, {collection_}}, *row, false, nullptr));
  return std::move(decoded.document);
}

Result<void> TextTable::write(uint64_t sequence, const JsonValue* document) {
  const JsonValue old_document = TextTable::document(sequence);
  auto collection = db().read_collection_descriptor(collection_);
  if (!collection) return fail(collection);
  auto layout = db().layout(collection->layout_id);
  if (!layout) return fail(layout);
  const auto key = row_key(collection_, sequence);
  JsonValue encoded;
  if (document) {
    encoded = *document;
    encoded[std::string(KEY_COLUMN)] = "k" + std::to_string(sequence);
    auto row = engine::store::encode_dense_row(**layout, encoded);
    if (!row) return std::unexpected(row.error().invalid_input());
    auto store = db().begin_store_write();
    if (!store) return fail(store);
    if (auto r = lift((*store)->put(key, row->bytes)); !r) return r;
  } else {
    auto store = db().begin_store_write();
    if (!store) return fail(store);
    if (auto r = lift((*store)->remove(key)); !r) return fail(r);
  }
  RowChange change;
  change.entity = {sequence, {collection_}};
  change.old_document = old_document.is_null() ? nullptr : &old_document;
  change.new_document = document ? &encoded : nullptr;
  change.layout = document ? layout->get() : nullptr;
  auto indexes = db().index_registry(collection_);
  if (!indexes) return fail(indexes);
  for (IndexDescriptor& d : *indexes) {
    if (d.family != IndexFamily::Text) continue;
    if (auto r = engine::index::text::maintain_text_index(db(), d, change); !r) return r;
  }
  return {};
}

Result<uint64_t> TextTable::insert(JsonValue document) {
  auto sequence = db().allocate_entity_sequence(collection_);
  if (!sequence) return sequence;
  if (auto r = write(*sequence, &document); !r) return fail(r);
  return *sequence;
}

Result<void> TextTable::update(uint64_t sequence, JsonValue document) { return write(sequence, &document); }

Result<void> TextTable::remove(uint64_t sequence) { return write(sequence, nullptr); }

}  // namespace dravino::testing

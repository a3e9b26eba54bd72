/*
 * Wraps one collection and its text indexes for tests, asking a stored function for the database
 * at each use. An index starts with add_index; build and set_ready then work from its descriptor
 * as stored at that moment. Rows are written through the database's document writes, which go by
 * external key, so update and remove first look up the key of the sequence they are given.
 */
#include "support/text_table.h"

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/store/dense_row.h"

namespace dravino::testing {

using namespace engine::catalog;
using namespace engine::database;
using engine::Error;
using engine::Result;

// The stored function holds the fixture by reference, so the fixture must outlive the table.
TextTable::TextTable(CatalogFixture& fixture, const std::string& name, std::vector<engine::store::Column> columns)
    : db_([&fixture]() -> Database& { return fixture.db(); }),
      collection_(must(fixture.db().create_collection("public", name, {std::move(columns)}))) {}

uint64_t TextTable::add_index(const std::string& name, const std::string& field) {
  IndexRequest request;
  request.collection = collection_;
  request.name = name;
  request.field = field;
  request.family = IndexFamily::Text;
  request.kind = engine::store::Kind::Text;
  request.features = FEATURE_TEXT;
  const uint64_t index = must(db().add_index(request));
  // The statistics key contains the index id, so the zero record can be written only once
  // add_index has returned it.
  auto writer = must(db().begin_store_write());
  must(engine::store::lift(writer->put(engine::index::text::corpus_statistics_key(index),
                                       engine::index::text::CorpusStatistics{}.encode())));
  return index;
}

IndexDescriptor TextTable::descriptor(uint64_t index) { return must(db().index_descriptor(index)); }

void TextTable::set_ready(uint64_t index) {
  // Changes only the lifecycle of the stored descriptor and writes the whole of it back, so its
  // other fields keep their values.
  auto d = descriptor(index);
  d.lifecycle = {IndexState::Ready, 0};
  must(db().write_index_descriptor(d));
}

Result<uint64_t> TextTable::build(uint64_t index) {
  return engine::index::text::TextIndex::build_step(db(), descriptor(index), 32, 64);
}

Result<std::string> TextTable::key_of(uint64_t sequence) {
  auto row = engine::store::lift(db().store().get(row_key(collection_, sequence)));
  if (!row) return std::unexpected(std::move(row.error()));
  // A failed read passes on its own error, while an absent row becomes NotFound. Either way update
  // and remove return before they write anything.
  if (!*row) return std::unexpected(Error::not_found("entity"));
  auto decoded = db().decode_stored_row({sequence, {collection_}}, **row, false, nullptr);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::move(decoded->key);
}

JsonValue TextTable::document(uint64_t sequence) {
  auto row = must(engine::store::lift(db().store().get(row_key(collection_, sequence))));
  if (!row) return nullptr;
  auto decoded = must(db().decode_stored_row({sequence, {collection_}}, *row, false, nullptr));
  // The external key is a column of the decoded row and is taken out here, so that only the
  // document's own fields are left.
  decoded.document.erase(std::string(KEY_COLUMN));
  return std::move(decoded.document);
}

Result<uint64_t> TextTable::insert(JsonValue document) {
  // Sequences are never reused, so the next one makes a fresh key.
  auto next = db().read_sequence_record(collection_);
  if (!next) return next;
  // If the sequence record gives 5, the row is stored under the key "k5".
  auto id = db().put(collection_, "k" + std::to_string(*next), std::move(document));
  if (!id) return std::unexpected(std::move(id.error()));
  return id->sequence;
}

Result<void> TextTable::update(uint64_t sequence, JsonValue document) {
  auto key = key_of(sequence);
  if (!key) return std::unexpected(std::move(key.error()));
  auto id = db().put(collection_, *key, std::move(document));
  if (!id) return std::unexpected(std::move(id.error()));
  return {};
}

Result<void> TextTable::remove(uint64_t sequence) {
  auto key = key_of(sequence);
  if (!key) return std::unexpected(std::move(key.error()));
  auto removed = db().remove(collection_, *key);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

}  // namespace dravino::testing

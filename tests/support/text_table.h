// A collection with text indexes, written through the engine's document
// writes, which keep every index of the collection current. Rows are named
// by their entity sequence; each gets an external key of its own. Text
// indexes are registered as index creation does, with their zero corpus
// statistics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/json/json_value.h"
#include "support/catalog_fixture.h"

namespace dravino::testing {

class TextTable {
 public:
  using DatabaseOf = std::function<engine::database::Database&()>;

  // A new collection `name` of `columns` in the fixture's database.
  TextTable(CatalogFixture& fixture, const std::string& name, std::vector<engine::store::Column> columns);
  // An existing collection of whatever database `db` gives at each call.
  TextTable(DatabaseOf db, uint32_t collection) : db_(std::move(db)), collection_(collection) {}

  uint32_t collection() const { return collection_; }
  engine::database::Database& db() { return db_(); }

  // A text index on `field` in state Building.
  uint64_t add_index(const std::string& name, const std::string& field);
  engine::catalog::IndexDescriptor descriptor(uint64_t index);
  void set_ready(uint64_t index);
  // The packed build (batch 32, commit interval 64).
  engine::Result<uint64_t> build(uint64_t index);

  // `document` is an object. A refused write poisons the database, as
  // document writes do.
  engine::Result<uint64_t> insert(JsonValue document);
  engine::Result<void> update(uint64_t sequence, JsonValue document);
  engine::Result<void> remove(uint64_t sequence);
  // The stored document of a row, without its key; null when there is none.
  JsonValue document(uint64_t sequence);

 private:
  // The external key of a stored row; NotFound without one.
  engine::Result<std::string> key_of(uint64_t sequence);

  DatabaseOf db_;
  uint32_t collection_ = 0;
};

}  // namespace dravino::testing

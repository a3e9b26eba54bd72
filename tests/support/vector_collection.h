// A collection "points" {n Int, v Vector} under vector indexes of the three
// families, in a database of its own. Rows are documents written by key:
// the key of row s is "k{s}", and keys first written in ascending order
// from 1 get the sequences of their numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database.h"
#include "core/engine/database/row_change.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/json/json_value.h"
#include "support/catalog_fixture.h"
#include "support/vector_index_check.h"

namespace dravino::testing {

using Lanes = std::vector<float>;

class VectorCollection {
 public:
  using Family = engine::catalog::IndexFamily;

  // An index of each family given, over `v` of `dimension` lanes, ready.
  explicit VectorCollection(size_t dimension,
                            std::vector<Family> families = {Family::ExactVector, Family::QuantizedVector,
                                                            Family::VamanaGraph});
  // Opens the database in `directory`, creating it on first use with the
  // collection and an index of each family.
  VectorCollection(const std::filesystem::path& directory, size_t dimension);

  engine::database::Database& db() { return *db_; }
  engine::store::pagewal::PageWalStore& store() { return db_->store(); }
  const std::filesystem::path& path() const { return path_; }
  uint32_t collection() const { return collection_; }
  size_t dimension() const { return dimension_; }
  uint64_t index(Family family) const { return indexes_.at(family); }
  engine::catalog::IndexDescriptor descriptor(Family family);

  // Writes the document of key `key` with `v` (null when none) and `n`.
  engine::Result<engine::store::EntityId> put(uint64_t key, const std::optional<Lanes>& v, int64_t n = 0);
  engine::Result<bool> remove(uint64_t key);
  // The row change a put of row `sequence` would hand the indexes, built
  // here without writing anything.
  struct Change {
    engine::database::RowChange change;
    std::optional<JsonValue> old_document;
    JsonValue new_document;
    engine::store::EncodedRow encoded;
    std::shared_ptr<const engine::store::Layout> layout;
  };
  engine::Result<std::unique_ptr<Change>> change_for(uint64_t sequence, const std::optional<Lanes>& v,
                                                      int64_t n = 0);
  // Runs the upkeep of one index for a change.
  engine::Result<void> maintain(Family family, const engine::database::RowChange& change);

  // A new current layout with these columns after the key column.
  void alter(std::vector<engine::store::Column> columns);
  // The same past the DDL's checks, which keep an indexed field: the
  // catalog of a collection whose history (or damage) holds another field.
  void force_layout(std::vector<engine::store::Column> columns);
  // Writes row `sequence` encoded from `document` under the current layout,
  // with its sidecars, past the document writes: no external key, no index.
  // A row written before its index, or changed behind it.
  void write_row_only(uint64_t sequence, JsonValue document);
  // The document put writes: `n` and `v` as the current layout has them.
  JsonValue document_of(const std::optional<Lanes>& v, int64_t n = 0);
  static std::string key_of(uint64_t sequence);

  // Builds the index of `family` over the stored rows, in row order, as an
  // index build does with the per-row builders.
  engine::Result<void> build(Family family);

  engine::Result<void> commit() { return db_->commit(); }
  void reopen();

 private:
  void create(const std::vector<Family>& families);
  engine::Result<void> write_row(uint64_t sequence, const engine::store::EncodedRow& row);
  std::shared_ptr<const engine::store::Layout> current_layout();

  // Only a collection of its own owns its directory: one opened in a
  // caller's directory may be a child killed by a crash test.
  std::optional<TempDir> dir_;
  std::filesystem::path path_;
  std::unique_ptr<engine::database::Database> db_;
  size_t dimension_ = 0;
  uint32_t collection_ = 0;
  std::map<Family, uint64_t> indexes_;
};

}  // namespace dravino::testing

// A database opened through the engine in a fresh directory, and helpers that
// lay down catalog records the way collection creation does, for the tests of
// the catalog and of everything built on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/kernel/resource_limits.h"
#include "support/temp_dir.h"

namespace dravino::testing {

// The value of a result; an error fails the test and ends it (thrown).
template <typename T>
T must(engine::Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().display();
    throw std::runtime_error(r.error().display());
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The value of a query result; an error fails the test and ends it.
template <typename T>
T must_query(engine::run::QueryResult<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().display();
    throw std::runtime_error(r.error().display());
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// "ok", or the error's display text.
template <typename T>
std::string outcome(const engine::Result<T>& r) {
  return r ? "ok" : r.error().display();
}

std::span<const uint8_t> text_bytes(std::string_view text);

// Lays down a live collection whose layout is the key column and `columns`:
// layout, descriptor, name, sequence record (1), live row count when the
// header keeps them, and the header's counters moved on. Returns its id.
engine::Result<uint32_t> write_collection_records(engine::database::Database& db, const std::string& name,
                                                  const std::vector<engine::store::Column>& columns,
                                                  const std::optional<std::string>& schema = std::nullopt);

// The collection's index of that name, none when it has none.
std::optional<engine::catalog::IndexDescriptor> index_named(engine::database::Database& db, uint32_t collection,
                                                            const std::string& name);

// Edge types "t1".."t{types}", then graph contexts "g1".."g{contexts}",
// through the dictionary's writers, committing after every 512 names.
void add_graph_names(engine::database::Database& db, uint64_t types, uint64_t contexts);

// The keys that begin with `prefix` in the primary tree, or in `tree`.
size_t count_keys(engine::database::Database& db, std::span<const uint8_t> prefix,
                  const std::optional<engine::catalog::PerIndexTree>& tree = std::nullopt);

// The id the first collection laid down in a fresh database receives.
inline constexpr uint32_t kFirstCollection = 1;

class CatalogFixture {
 public:
  explicit CatalogFixture(std::optional<kernel::ResourceLimits> limits = std::nullopt);

  engine::database::Database& db() { return *db_; }
  engine::store::pagewal::PageWalStore& store() { return db_->store(); }
  const std::filesystem::path& path() const { return dir_.path(); }

  // Closes the database without committing.
  void close() { db_.reset(); }
  // Closes the database without committing and opens the directory again.
  engine::Result<void> reopen();
  // Commits, then reopens.
  void commit_and_reopen();

  // write_collection_records, admitting schemas first when one is named.
  uint32_t add_collection(const std::string& name, std::vector<engine::store::Column> columns,
                          std::optional<std::string> schema = std::nullopt);
  // A scalar index on an Int or Text field, without a tree unless asked (an
  // expression index always has one).
  uint64_t add_scalar_index(uint32_t collection, const std::string& name, const std::string& field,
                            engine::store::Kind kind, bool tree = false, bool unique = false,
                            std::optional<engine::catalog::IndexExpression> expression = std::nullopt);
  // The same bytes under three copy keys, through the store alone.
  void put_copies(const engine::catalog::CopyKeys& keys, std::span<const uint8_t> bytes);

 private:
  TempDir dir_;
  std::unique_ptr<engine::database::Database> db_;
};

}  // namespace dravino::testing

// Db: the handle behind the C pointer of one open database, in single mode:
// the directory path, the engine Database under the store mutex that every
// call on the handle takes (reads and the write guard alike), the catalog
// generation that every catalog change moves on, and the plan cache under a
// mutex of its own, never held together with the store mutex. Any thread may
// call; calls on one handle wait for each other. Releasing a Db rolls back
// what was not committed and releases the store with its files and locks;
// it makes no checkpoint, since committed work is already in the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capi/api/ffi_error.h"
#include "capi/api/plan_cache.h"
#include "core/engine/database/database.h"
#include "core/engine/store/pagewal/store_config.h"

namespace dravino::capi::api {

using engine::database::Database;

class Db {
 public:
  // Creates the missing parent directories of `path` (Io on failure), then
  // opens the database there, creating it on first use.
  static FfiResult<std::unique_ptr<Db>> open(std::string_view path, const engine::store::pagewal::StoreConfig& config);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  const std::string& path() const { return path_; }

  // The read path: the store mutex, held while the ReadPath lives, and the
  // handle's Database, recovered first when an earlier call left it failed.
  struct ReadPath {
    std::unique_lock<std::mutex> lock;
    Database& database;
  };
  FfiResult<ReadPath> read();

  uint64_t catalog_generation() const { return catalog_generation_.load(std::memory_order_acquire); }
  // Moves the catalog generation on and empties the plan cache: no plan made
  // before is used again.
  void invalidate_plans();
  // The first half of invalidate_plans, for a writer that still holds the
  // store mutex: a reader that takes the mutex next reads the new
  // generation, which rejects every older plan. The writer empties the
  // cache once it has let the mutex go (drop_plans).
  void advance_catalog_generation() { catalog_generation_.fetch_add(1, std::memory_order_acq_rel); }
  void drop_plans();

  // The plan cache's take and insert under its mutex (PlanCache).
  std::optional<lang::compile::PreparedSql> take_plan(std::string_view text, uint64_t generation);
  void keep_plan(std::string_view text, uint64_t generation, lang::compile::PreparedSql statement);
  // Whether the cache holds that key; for tests.
  bool holds_plan(std::string_view text, uint64_t generation);

 private:
  friend class WriterGuard;
  Db(std::string path, std::unique_ptr<Database> database);

  std::string path_;
  std::mutex store_mutex_;
  std::unique_ptr<Database> database_;
  std::atomic<uint64_t> catalog_generation_{0};
  std::mutex plan_mutex_;
  PlanCache plans_;
};

// Returns the Database to its last commit when a call left something behind
// (writes not committed, dirty pages, a failure of the Database or of its
// store); costs nothing otherwise. A rollback that fails leaves the Database
// refusing work; it is reported, and tried again by the next call.
FfiResult<void> recover(Database& database);

}  // namespace dravino::capi::api

// Db: the handle behind the C pointer of one open database: the directory
// path, the catalog generation that every catalog change moves on, the plan
// cache under a mutex of its own (never held together with the store lock),
// and one of two modes. In single mode the engine Database sits under the
// store lock that every call on the handle takes, reads and the write guard
// alike, so calls wait for each other. In service mode (service_state.h)
// writes take the writer lock and reads the published snapshot, so reads
// never wait for a write. Releasing a Db rolls back what was not committed
// and releases the store with its files and locks; it makes no checkpoint,
// since committed work is already in the log. In both modes the handle
// keeps the settings that bound its statements (statement_limits.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capi/api/change_queue.h"
#include "capi/api/ffi_error.h"
#include "capi/api/service_state.h"
#include "capi/api/statement_limits.h"
#include "capi/api/unwind_watch.h"
#include "capi/api/writer_lock.h"
#include "capi/api/plan_cache.h"
#include "core/engine/database/database.h"
#include "core/engine/store/pagewal/store_config.h"

namespace dravino::capi::api {

using engine::database::Database;

class Db {
 public:
  // Creates the missing parent directories of `path` (Io on failure), then
  // opens the database there, creating it on first use, and settles the
  // indexes a killed process left building or dropping
  // (Database::finish_unfinished_indexes).
  static FfiResult<std::unique_ptr<Db>> open(std::string_view path, const engine::store::pagewal::StoreConfig& config);
  // The same open in service mode, with the default settings (the C
  // interface gives no others; a benchmark measures the other sync modes):
  // the writer, publication 1 and its first reader.
  static FfiResult<std::unique_ptr<Db>> open_service(std::string_view path,
                                                     const engine::store::pagewal::StoreConfig& config = {});
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  const std::string& path() const { return path_; }

  // None in single mode.
  ServiceState* service() { return service_.get(); }
  // The receiving ends of the change feed's open subscriptions (service
  // mode). Never locked together with the subscribers' lock.
  Subscriptions& subscriptions() { return subscriptions_; }
  // The interrupt flag, the time-out and the answer ceiling; set without a
  // lock from any thread.
  StatementSettings& statement_settings() { return statements_; }
  // The bounds of a statement that starts now.
  StatementLimits statement_limits() const { return api::statement_limits(statements_); }

  // The read path. Single mode: the store lock, held while the ReadPath
  // lives, and the handle's Database, recovered first when an earlier call
  // left it failed. Service mode: a reader at the published commit
  // (publishing a pending commit first), the call's own until it ends.
  struct ReadPath {
    std::shared_ptr<engine::database::ReaderState> reader;
    std::unique_lock<std::mutex> reader_lock;
    std::unique_lock<WriterLock> store_lock;
    Database& database;
    // A read that unwinds leaves the Database to be recovered, or the
    // published reader to be replaced.
    UnwindWatch watch;

    // The version of the catalog `database` shows: the published reader's,
    // or in single mode the generation, read under the store lock.
    uint64_t catalog_version(const Db& db) const {
      return reader ? reader->catalog_version : db.catalog_generation_.load(std::memory_order_acquire);
    }
    // Lets the reading side go before the ReadPath ends; `database` is not
    // to be used after.
    void release() {
      watch.dismiss();
      if (store_lock.owns_lock()) store_lock.unlock();
      if (reader_lock.owns_lock()) reader_lock.unlock();
      reader.reset();
    }
  };
  FfiResult<ReadPath> read();

  // Service mode: publishes the newest commit to readers, pending or not.
  // Single mode has nothing to publish: every read sees the live state.
  FfiResult<void> publish();

  // The catalog version plans are cached under: in single mode the catalog
  // generation, in service mode the version the publication has reached
  // (each published reader carries its own, ReadPath::catalog_version).
  uint64_t catalog_generation() const;
  // For a single-mode writer that still holds the store mutex: a reader
  // that takes the mutex next reads the new generation, which rejects every
  // older plan. The writer empties the cache once it has let the mutex go
  // (drop_plans). Service mode raises its version at the commit instead
  // (WriterGuard).
  void advance_catalog_generation() { catalog_generation_.fetch_add(1, std::memory_order_acq_rel); }
  void drop_plans();

  // The plan cache's take and insert under its mutex (PlanCache).
  std::optional<lang::compile::PreparedSql> take_plan(std::string_view text, uint64_t generation);
  void keep_plan(std::string_view text, uint64_t generation, lang::compile::PreparedSql statement);
  // The same for the row writes the execute calls ran, in a cache of their
  // own beside the reading road's, emptied with it: a text sent again is
  // re-bound in place rather than compiled.
  std::optional<lang::compile::PreparedSql> take_write_plan(std::string_view text, uint64_t generation);
  void keep_write_plan(std::string_view text, uint64_t generation, lang::compile::PreparedSql statement);
  // Whether the cache holds that key; for tests.
  bool holds_plan(std::string_view text, uint64_t generation);

 private:
  friend class WriterGuard;
  Db(std::string path, std::unique_ptr<Database> database, std::unique_ptr<ServiceState> service);

  std::string path_;
  WriterLock store_lock_;
  std::unique_ptr<Database> database_;       // single mode
  std::unique_ptr<ServiceState> service_;  // service mode
  Subscriptions subscriptions_;
  StatementSettings statements_;
  std::atomic<uint64_t> catalog_generation_{0};
  std::mutex plan_mutex_;
  PlanCache plans_;
  PlanCache write_plans_;
};

// Returns the Database to its last commit when a call left something behind
// (writes not committed, dirty pages, a failure of the Database or of its
// store); costs nothing otherwise. A rollback that fails leaves the Database
// refusing work; it is reported, and tried again by the next call.
FfiResult<void> recover(Database& database);

}  // namespace dravino::capi::api

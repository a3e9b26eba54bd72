// WriterGuard: one write transaction of a handle. It holds the writer lock
// (in single mode the handle's store mutex) from its construction to its
// end, lends its Database to the write, and finishes once: commit makes the
// write durable, rollback undoes it, and a guard that ends unfinished (an
// internal failure unwinding through it) rolls back and ignores a failure
// of that rollback.
//
// A failed commit leaves the Database poisoned and is not rolled back at
// once: the next write fails against it, its rollback reloads the catalog,
// and the write after that proceeds.
#pragma once

#include <mutex>
#include <type_traits>

#include "capi/api/db.h"

namespace dravino::capi::api {

class WriterGuard {
 public:
  // Waits until the writer lock is free; never fails.
  explicit WriterGuard(Db& db) : lock_(db.store_mutex_), database_(*db.database_) {}
  ~WriterGuard();
  WriterGuard(const WriterGuard&) = delete;
  WriterGuard& operator=(const WriterGuard&) = delete;

  Database& database() { return database_; }

  // Writes the pending counters and commits the store to the log.
  FfiResult<void> commit();
  // Drops the uncommitted pages and reloads the catalog from disk.
  FfiResult<void> rollback();

 private:
  std::unique_lock<std::mutex> lock_;
  Database& database_;
  bool finished_ = false;
};

// The protocol of a single-call write: `op` on the guard's Database, then
// the commit, whose failure is the call's; a failure of `op` rolls back
// (a failure of that rollback is dropped) and is the call's failure.
template <typename Op>
std::invoke_result_t<Op, Database&> write_transaction(Db& db, Op&& op) {
  WriterGuard guard(db);
  auto result = op(guard.database());
  if (!result) {
    (void)guard.rollback();
    return result;
  }
  if (auto committed = guard.commit(); !committed) return std::unexpected(std::move(committed.error()));
  return result;
}

}  // namespace dravino::capi::api

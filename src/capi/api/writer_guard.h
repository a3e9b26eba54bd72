// WriterGuard: one write transaction of a handle. It holds the writer lock
// (in single mode the handle's store mutex) from its construction to its
// end, lends its Database to the write, and finishes once: commit makes the
// write durable, rollback undoes it, and a guard that ends unfinished (an
// internal failure unwinding through it) rolls back and ignores a failure
// of that rollback.
//
// In single mode each call is its own transaction: a write that fails, in
// its operation or in its commit, is rolled back before the call returns,
// so the next call, read or write, finds the last commit (recover, db.h).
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

  // Writes the pending counters and commits the store to the log; a commit
  // that fails is rolled back at once and its failure returned.
  FfiResult<void> commit();
  // Undoes what the write left behind (recover).
  FfiResult<void> rollback();

 private:
  std::unique_lock<std::mutex> lock_;
  Database& database_;
  bool finished_ = false;
};

// The protocol of a single-call write: a handle left failed by an earlier
// call recovers first; then `op` on the guard's Database and the commit,
// whose failure is the call's; a failure of `op` rolls back (a failure of
// that rollback is dropped) and is the call's failure.
template <typename Op>
std::invoke_result_t<Op, Database&> write_transaction(Db& db, Op&& op) {
  WriterGuard guard(db);
  if (auto usable = recover(guard.database()); !usable) return std::unexpected(std::move(usable.error()));
  auto result = op(guard.database());
  if (!result) {
    (void)guard.rollback();
    return result;
  }
  if (auto committed = guard.commit(); !committed) return std::unexpected(std::move(committed.error()));
  return result;
}

}  // namespace dravino::capi::api

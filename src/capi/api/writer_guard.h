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

// Moves the catalog generation on when it ends, if `changes_catalog` is
// set by then. Declared after a WriterGuard, it ends before the writer
// lock is released, however the write ends.
class CatalogChangeMark {
 public:
  CatalogChangeMark(Db& db, const bool& changes_catalog) : db_(db), changes_catalog_(changes_catalog) {}
  ~CatalogChangeMark() {
    if (changes_catalog_) db_.advance_catalog_generation();
  }
  CatalogChangeMark(const CatalogChangeMark&) = delete;
  CatalogChangeMark& operator=(const CatalogChangeMark&) = delete;

 private:
  Db& db_;
  const bool& changes_catalog_;
};

// The protocol of a single-call write: a handle left failed by an earlier
// call recovers first; then `op` on the guard's Database and the commit,
// whose failure is the call's; a failure of `op` rolls back (a failure of
// that rollback is dropped) and is the call's failure.
//
// A write that changes the catalog (`changes_catalog`, which `op` may set
// once it knows, read when the write ends however it ends) moves the
// catalog generation on before the writer lock is released, so the next
// holder of the lock never runs a plan of the old catalog, and then
// empties the plan cache.
template <typename Op>
std::invoke_result_t<Op, Database&> write_transaction(Db& db, Op&& op, const bool& changes_catalog = false) {
  auto result = [&]() -> std::invoke_result_t<Op, Database&> {
    WriterGuard guard(db);
    CatalogChangeMark mark(db, changes_catalog);
    if (auto usable = recover(guard.database()); !usable) return std::unexpected(std::move(usable.error()));
    auto outcome = op(guard.database());
    if (!outcome) {
      (void)guard.rollback();
      return outcome;
    }
    if (auto committed = guard.commit(); !committed) return std::unexpected(std::move(committed.error()));
    return outcome;
  }();
  if (changes_catalog) db.drop_plans();
  return result;
}

}  // namespace dravino::capi::api

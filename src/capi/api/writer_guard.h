// WriterGuard: one write transaction of a handle. It holds the writer lock
// (in single mode the handle's store lock) from its construction to its
// end, lends its Database to the write, and finishes once: commit makes the
// write durable, rollback undoes it, and a guard that ends unfinished (an
// internal failure unwinding through it) rolls back and ignores a failure
// of that rollback. The guard may end on another thread than the one that
// began it.
//
// In service mode the guard also keeps the write's change capture, and its
// commit runs in this order: the log write, the change capture's hand-over,
// the publication to readers (folding the log once it has reached its
// threshold), and last the release of the writer lock, so a read begun
// after the commit returned sees it.
//
// A write that may change the catalog says so before it writes anything
// (may_change_catalog) and, once it knows, whether it did. In service mode
// publications wait from that moment (a definition may commit several
// times on its way) until the guard ends, which raises the catalog version
// and publishes under one lock: every published reader shows the catalog of
// its version. In single mode the end moves the handle's catalog generation
// on while the store lock is still held. Either way no holder of the lock
// after it runs a plan of the old catalog.
//
// In single mode each call is its own transaction: a write that fails, in
// its operation or in its commit, is rolled back before the call returns,
// so the next call, read or write, finds the last commit (recover, db.h).
#pragma once

#include <mutex>
#include <string_view>
#include <type_traits>

#include "capi/api/db.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/store/change_capture.h"
#include "core/json/json_value.h"

namespace dravino::capi::api {

class WriterGuard {
 public:
  // Waits until the writer lock is free; never fails.
  explicit WriterGuard(Db& db);
  ~WriterGuard();
  WriterGuard(const WriterGuard&) = delete;
  WriterGuard& operator=(const WriterGuard&) = delete;

  Database& database() { return database_; }
  Db& db() { return db_; }
  // None in single mode.
  ServiceState* service() { return db_.service(); }
  // Records only while the change feed has a subscriber.
  engine::store::ChangeCapture& capture() { return capture_; }

  // The document writes with their change records: Database::put and
  // Database::remove, the latter recording only a delete that found a row.
  FfiResult<void> put(uint32_t collection, std::string_view key, JsonValue row);
  FfiResult<bool> remove(uint32_t collection, std::string_view key);
  // After a link, or an unlink that removed an edge, of that type.
  void touch_edge_type(engine::catalog::EdgeTypeId edge_type) { capture_.touch_edge_type(edge_type.value); }

  // Writes the pending counters and commits the store to the log; a commit
  // that fails is rolled back at once and its failure returned.
  FfiResult<void> commit();
  // Undoes what the write left behind (recover).
  FfiResult<void> rollback();

  // Counts as a change until set_catalog_changed says otherwise, so a write
  // that unwinds before it knows is taken to have changed the catalog.
  void may_change_catalog();
  // Read when the guard ends, however it ends.
  void set_catalog_changed(bool changed) { catalog_changed_ = changed; }
  // Whether the guard counts its write as a change of the catalog.
  bool catalog_changed() const { return catalog_changed_; }

 private:
  // Service mode, after the log write: a capture that recorded changes
  // becomes the next numbered event (`event`, taken before the commit),
  // offered to every subscriber; one that recorded nothing takes no number.
  // Takes no memory.
  void announce(ServiceState& service, std::shared_ptr<ChangeEvent> event);
  // The catalog change's end, once, before the lock is released: by the
  // commit or the rollback, else by the guard's end.
  void end_catalog_change(bool committed);

  Db& db_;
  std::unique_lock<WriterLock> lock_;
  Database& database_;
  engine::store::ChangeCapture capture_;
  bool finished_ = false;
  bool holds_publication_ = false;
  bool catalog_changed_ = false;
  bool catalog_change_ended_ = false;
};

// The protocol of a single-call write: a handle left failed by an earlier
// call recovers first; then `op` on the guard's Database and the commit,
// whose failure is the call's; a failure of `op` rolls back (a failure of
// that rollback is dropped) and is the call's failure.
//
// A write that may change the catalog passes `changes_catalog`, which `op`
// may set once it knows and which is read when the write ends however it
// ends (WriterGuard); the plan cache is emptied once the lock is let go.
// `op` takes the guard itself (its change capture, its mode);
// write_transaction is the same for an operation on the Database alone.
template <typename Op>
std::invoke_result_t<Op, WriterGuard&> guarded_transaction(Db& db, Op&& op, const bool* changes_catalog = nullptr) {
  auto result = [&]() -> std::invoke_result_t<Op, WriterGuard&> {
    WriterGuard guard(db);
    if (changes_catalog) guard.may_change_catalog();
    if (auto usable = recover(guard.database()); !usable) return std::unexpected(std::move(usable.error()));
    auto outcome = op(guard);
    if (changes_catalog) guard.set_catalog_changed(*changes_catalog);
    if (!outcome) {
      (void)guard.rollback();
      return outcome;
    }
    if (auto committed = guard.commit(); !committed) return std::unexpected(std::move(committed.error()));
    return outcome;
  }();
  if (changes_catalog && *changes_catalog) db.drop_plans();
  return result;
}

template <typename Op>
std::invoke_result_t<Op, Database&> write_transaction(Db& db, Op&& op, const bool* changes_catalog = nullptr) {
  return guarded_transaction(db, [&](WriterGuard& guard) { return op(guard.database()); }, changes_catalog);
}

}  // namespace dravino::capi::api

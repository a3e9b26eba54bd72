/*
 * Runs a multi-call write transaction on top of one WriterGuard. begin takes the guard, and with
 * it the writer lock; put, remove and link each fetch it through guard() and work on its Database;
 * finish moves it out to commit or roll back. guard_ is the only state, so a null pointer there is
 * what marks the transaction as ended.
 */
#include "capi/api/transaction.h"

#include "capi/api/collections.h"
#include "capi/api/documents.h"
#include "capi/api/unwind_watch.h"

namespace dravino::capi::api {

FfiResult<std::unique_ptr<Transaction>> Transaction::begin(Db& db) {
  auto guard = std::make_unique<WriterGuard>(db);
  // On failure the guard is destroyed unfinished, so its destructor tries the recovery once more
  // before the lock goes.
  if (auto usable = recover(guard->database()); !usable) return std::unexpected(std::move(usable.error()));
  return std::unique_ptr<Transaction>(new Transaction(std::move(guard)));
}

FfiResult<WriterGuard*> Transaction::guard() {
  if (!guard_) {
    return std::unexpected(FfiError::invalid_argument("this transaction has already been committed or rolled back"));
  }
  return guard_.get();
}

FfiResult<void> Transaction::put(std::string_view collection, std::string_view key, JsonValue document) {
  auto guard = this->guard();
  if (!guard) return std::unexpected(std::move(guard.error()));
  const UnwindWatch watch((*guard)->database());
  // Converted before the collection is looked up, so a bad document is reported ahead of an
  // unknown collection.
  auto row = document_to_row(std::move(document), key);
  if (!row) return std::unexpected(std::move(row.error()));
  auto id = resolve_collection_arg((*guard)->database(), collection);
  if (!id) return std::unexpected(std::move(id.error()));
  return (*guard)->put(*id, key, std::move(*row));
}

FfiResult<bool> Transaction::remove(std::string_view collection, std::string_view key) {
  auto guard = this->guard();
  if (!guard) return std::unexpected(std::move(guard.error()));
  const UnwindWatch watch((*guard)->database());
  auto id = find_collection((*guard)->database(), collection);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return false;
  return (*guard)->remove(**id, key);
}

FfiResult<void> Transaction::link(const DocumentAddress& from, std::string_view edge_type, const DocumentAddress& to) {
  auto guard = this->guard();
  if (!guard) return std::unexpected(std::move(guard.error()));
  const UnwindWatch watch((*guard)->database());
  // link_in writes to the Database directly, past the guard, so the edge type must be recorded for
  // the change capture separately below.
  auto linked = link_in((*guard)->database(), from, edge_type, to, JsonValue::object());
  if (!linked) return std::unexpected(std::move(linked.error()));
  (*guard)->touch_edge_type(linked->edge_type);
  return {};
}

FfiResult<void> Transaction::finish(bool commit) {
  auto open = guard();
  if (!open) return std::unexpected(std::move(open.error()));
  // Emptying guard_ first ends the transaction even if the commit throws; the local guard's
  // destructor then rolls back.
  std::unique_ptr<WriterGuard> guard = std::move(guard_);
  Db& db = guard->db();
  // Read now, because the guard is gone by the time the plans are dropped.
  const bool catalog_changed = guard->catalog_changed();
  auto finished = commit ? guard->commit() : guard->rollback();
  // The catalog version moved on under the lock; the cache is emptied once
  // the lock is let go, as the plan mutex is never held beside it.
  guard.reset();
  if (catalog_changed) db.drop_plans();
  return finished;
}

}  // namespace dravino::capi::api

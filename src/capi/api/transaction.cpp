#include "capi/api/transaction.h"

#include <span>

#include "capi/api/collections.h"
#include "capi/api/documents.h"

namespace dravino::capi::api {

namespace {

std::span<const uint8_t> key_bytes(std::string_view key) {
  return {reinterpret_cast<const uint8_t*>(key.data()), key.size()};
}

}  // namespace

FfiResult<std::unique_ptr<Transaction>> Transaction::begin(Db& db) {
  auto guard = std::make_unique<WriterGuard>(db);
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
  auto row = document_to_row(std::move(document), key);
  if (!row) return std::unexpected(std::move(row.error()));
  Database& database = (*guard)->database();
  auto id = resolve_collection_arg(database, collection);
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto put = from_engine(database.put(*id, key, std::move(*row))); !put) {
    return std::unexpected(std::move(put.error()));
  }
  (*guard)->capture().record(*id, key_bytes(key), engine::store::ChangeKind::Put);
  return {};
}

FfiResult<bool> Transaction::remove(std::string_view collection, std::string_view key) {
  auto guard = this->guard();
  if (!guard) return std::unexpected(std::move(guard.error()));
  Database& database = (*guard)->database();
  auto id = find_collection(database, collection);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return false;
  auto removed = from_engine(database.remove(**id, key));
  if (removed && *removed) (*guard)->capture().record(**id, key_bytes(key), engine::store::ChangeKind::Delete);
  return removed;
}

FfiResult<void> Transaction::link(const DocumentAddress& from, std::string_view edge_type, const DocumentAddress& to) {
  auto guard = this->guard();
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto linked = link_in((*guard)->database(), from, edge_type, to, JsonValue::object());
  if (!linked) return std::unexpected(std::move(linked.error()));
  (*guard)->capture().touch_edge_type(linked->edge_type.value);
  return {};
}

FfiResult<void> Transaction::finish(bool commit) {
  auto open = guard();
  if (!open) return std::unexpected(std::move(open.error()));
  std::unique_ptr<WriterGuard> guard = std::move(guard_);
  Db& db = guard->db();
  const bool catalog_changed = guard->catalog_changed();
  auto finished = commit ? guard->commit() : guard->rollback();
  // The catalog version moved on under the lock; the cache is emptied once
  // the lock is let go, as the plan mutex is never held beside it.
  guard.reset();
  if (catalog_changed) db.drop_plans();
  return finished;
}

}  // namespace dravino::capi::api

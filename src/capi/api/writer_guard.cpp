#include "capi/api/writer_guard.h"

#include <new>
#include <utility>

namespace dravino::capi::api {

namespace {

std::span<const uint8_t> key_bytes(std::string_view key) {
  return {reinterpret_cast<const uint8_t*>(key.data()), key.size()};
}

WriterLock& writer_lock_of(Db& db, WriterLock& store_lock) {
  return db.service() ? db.service()->writer_lock : store_lock;
}

}  // namespace

WriterGuard::WriterGuard(Db& db)
    : db_(db),
      lock_(writer_lock_of(db, db.store_lock_)),
      database_(db.service() ? *db.service()->writer : *db.database_),
      capture_(db.service() ? db.service()->subscribers.count() : nullptr) {}

WriterGuard::~WriterGuard() {
  if (!finished_) {
    capture_.reset();
    // Only a write that unwound ends its guard unfinished, and it may have
    // left the Database or the store half changed: the rollback replays the
    // log and reloads everything. A rollback that itself faults leaves the
    // Database poisoned, which the next call's recovery tries again.
    database_.poison_unwound();
    try {
      (void)recover(database_);
    } catch (...) {
    }
  }
  // A guard, or a commit or rollback of it, that unwound before the catalog
  // change ended ends it here.
  try {
    end_catalog_change(false);
  } catch (...) {
  }
}

FfiResult<void> WriterGuard::put(uint32_t collection, std::string_view key, JsonValue row) {
  auto put = from_engine(database_.put(collection, key, std::move(row)));
  if (!put) return std::unexpected(std::move(put.error()));
  capture_.record(collection, key_bytes(key), engine::store::ChangeKind::Put);
  return {};
}

FfiResult<bool> WriterGuard::remove(uint32_t collection, std::string_view key) {
  auto removed = from_engine(database_.remove(collection, key));
  if (removed && *removed) capture_.record(collection, key_bytes(key), engine::store::ChangeKind::Delete);
  return removed;
}

void WriterGuard::may_change_catalog() {
  catalog_changed_ = true;
  if (ServiceState* service = db_.service(); service && !holds_publication_) {
    service->publication->hold();
    holds_publication_ = true;
  }
}

void WriterGuard::end_catalog_change(bool committed) {
  if (std::exchange(catalog_change_ended_, true)) return;
  ServiceState* service = db_.service();
  if (service == nullptr) {
    if (catalog_changed_) db_.advance_catalog_generation();
  } else if (holds_publication_ && !committed) {
    service->publication->release(catalog_changed_);
  }
  holds_publication_ = false;
}

FfiResult<void> WriterGuard::commit() {
  // The change event's memory is taken before the commit, which may then
  // fail the call no more once it is durable.
  std::shared_ptr<ChangeEvent> event;
  if (db_.service() != nullptr && capture_.changed()) event = std::make_shared<ChangeEvent>();
  // A commit that unwinds leaves the guard unfinished, and its end rolls
  // back whatever the log holds.
  auto committed = from_engine(database_.commit());
  finished_ = true;
  if (!committed) {
    capture_.reset();
    (void)recover(database_);
    end_catalog_change(false);
    return committed;
  }
  ServiceState* service = db_.service();
  if (service == nullptr) {
    end_catalog_change(true);
    return {};
  }
  // Durable now, and not yet visible to readers: the subscribers hear of
  // the commit before any read can show it.
  announce(*service, std::move(event));
  // The commit is durable whatever follows it: a fold whose checkpoint
  // failed, or that ran out of memory, leaves the writer to be rolled back
  // to the last commit at once (or by the next call, when that rollback runs
  // out of memory too).
  const bool catalog_changed = holds_publication_ && catalog_changed_;
  holds_publication_ = false;
  bool published = false;
  try {
    published = service->publication->after_commit(database_, catalog_changed).has_value();
  } catch (const std::bad_alloc&) {
  }
  if (!published) {
    database_.poison_unwound();
    try {
      (void)recover(database_);
    } catch (const std::bad_alloc&) {
    }
  }
  return {};
}

void WriterGuard::announce(ServiceState& service, std::shared_ptr<ChangeEvent> event) {
  if (!capture_.changed()) {
    capture_.reset();
    return;
  }
  event->sequence = service.change_sequence.fetch_add(1, std::memory_order_acq_rel) + 1;
  event->changes = std::exchange(capture_, engine::store::ChangeCapture(service.subscribers.count()));
  service.subscribers.offer(event);
}

FfiResult<void> WriterGuard::rollback() {
  finished_ = true;
  capture_.reset();
  auto recovered = recover(database_);
  end_catalog_change(false);
  return recovered;
}

}  // namespace dravino::capi::api

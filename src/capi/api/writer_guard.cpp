#include "capi/api/writer_guard.h"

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
  if (finished_) return;
  capture_.reset();
  // A rollback that itself faults leaves the Database poisoned, which the
  // next call's recovery tries again; nothing more can be done here.
  try {
    (void)recover(database_);
  } catch (...) {
  }
  end_catalog_change(false);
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
  ServiceState* service = db_.service();
  if (service == nullptr) {
    if (catalog_changed_) db_.advance_catalog_generation();
  } else if (holds_publication_ && !committed) {
    service->publication->release(catalog_changed_);
  }
  holds_publication_ = false;
}

FfiResult<void> WriterGuard::commit() {
  finished_ = true;
  auto committed = from_engine(database_.commit());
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
  announce(*service);
  // The commit is durable whatever the publication does: a publication that
  // failed stays pending, and a fold whose checkpoint failed poisoned the
  // writer's store, which is rolled back to the last commit at once.
  const bool catalog_changed = holds_publication_ && catalog_changed_;
  holds_publication_ = false;
  if (auto published = service->publication->after_commit(database_, catalog_changed); !published) {
    database_.poison();
    (void)recover(database_);
  }
  return {};
}

void WriterGuard::announce(ServiceState& service) {
  if (!capture_.changed()) {
    capture_.reset();
    return;
  }
  auto event = std::make_shared<ChangeEvent>();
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

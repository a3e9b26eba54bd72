#include "capi/api/maintenance.h"

#include "core/engine/database/storage_report.h"

namespace dravino::capi::api {

FfiResult<bool> checkpoint(Db& db) {
  // A service folds its log itself after commits, once readers let go.
  if (db.service()) return false;
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  Database& database = path->database;
  // A failure here poisons the Database; the call rolls it back before it
  // returns, as a failed write does.
  if (auto r = from_engine(database.commit()); !r) {
    (void)recover(database);
    return std::unexpected(std::move(r.error()));
  }
  auto folded = database.store().checkpoint();
  if (!folded) {
    database.poison();
    (void)recover(database);
    return std::unexpected(FfiError::engine(engine::Error::from_kernel(std::move(folded.error()))));
  }
  return *folded;
}

FfiResult<JsonValue> storage(Db& db) {
  engine::database::StorageReport report;
  {
    auto path = db.read();
    if (!path) return std::unexpected(std::move(path.error()));
    auto r = from_engine(engine::database::storage_report(path->database));
    if (!r) return std::unexpected(std::move(r.error()));
    report = *r;
  }
  uint64_t total;
  if (__builtin_add_overflow(report.data_bytes, report.wal_bytes, &total)) total = UINT64_MAX;
  return JsonValue{{"data_bytes", report.data_bytes}, {"total_bytes", total}, {"wal_bytes", report.wal_bytes}};
}

}  // namespace dravino::capi::api

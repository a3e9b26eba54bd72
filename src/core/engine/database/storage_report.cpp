/*
 * Takes the data size from the buffer pool's page count and the log size from the append position,
 * or zero without shared state.
 */
#include "core/engine/database/storage_report.h"

namespace dravino::engine::database {

Result<StorageReport> storage_report(Database& db) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  auto& store = db.store();
  StorageReport report;
  report.data_bytes = uint64_t{store.pool().page_count()} * kernel::PAGE_SIZE;
  if (auto* shared = store.shared()) report.wal_bytes = shared->lock()->append_position;
  return report;
}

}  // namespace dravino::engine::database

// How much disk a database uses, as its store sees it: the data file's
// extent as the buffer pool knows it (pages x 4096) and the bytes of log in
// use, the running transaction's frames included. The C boundary adds the
// two, saturating, for the total.
#pragma once

#include <cstdint>

#include "core/engine/database/database.h"
#include "core/engine/store/error.h"

namespace dravino::engine::database {

struct StorageReport {
  uint64_t data_bytes = 0;
  uint64_t wal_bytes = 0;
};

// Failed for a poisoned Database.
Result<StorageReport> storage_report(Database& db);

}  // namespace dravino::engine::database

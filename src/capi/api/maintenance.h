// The upkeep operations of a handle: the checkpoint a host asks for, which
// folds the committed log into the data file, and the storage report.
#pragma once

#include "capi/api/db.h"
#include "core/json/json_value.h"

namespace dravino::capi::api {

// Writes the pending counters with a commit, then folds the log: true when
// it was folded, false when the store declined. A failed fold leaves the
// Database poisoned until a rollback. A service-mode handle answers false
// and does nothing: its commits fold the log.
FfiResult<bool> checkpoint(Db& db);

// {"data_bytes", "total_bytes", "wal_bytes"}: the data file's pages times
// 4096, their sum (saturating) and the log's length.
FfiResult<JsonValue> storage(Db& db);

}  // namespace dravino::capi::api

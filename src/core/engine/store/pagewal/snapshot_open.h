// Opening a snapshot reader's store over a database directory, the store's
// side of a snapshot reader. Beside a live writer (one holding "writer.lock")
// the reader is admitted through the publication hint: with "readers.lock"
// held shared, so that the writer can neither finish opening nor checkpoint,
// it claims a slot, checks the hint against the checkpoint metadata and the
// log, and replays the log exactly up to the published commit. With no
// writer live it replays every commit itself, holding "writer.lock" shared
// until it is set up, and creates the reader files when they are missing.
// The slot lock belongs to the store from then on; every failure releases
// what was taken. Lock order: "writer.lock", "readers.lock", one slot file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/engine/store/pagewal/store_config.h"

namespace dravino::engine::store::pagewal {

// Loads the engine's catalog over the reader's store and answers the
// persisted reader bound, if the database has one.
using SnapshotCatalog = std::function<Result<std::optional<uint32_t>>(PageWalStore&)>;

// The reader's store, holding its slot. Refuses IoMode::Direct and budgets
// below 65,536 bytes (Unsupported); a slot at or above the persisted bound is
// ResourceLimit "persisted reader bound reached". The admission refusals are
// those of snapshot_admission.h, and "no reader table beside the live writer
// (it is still opening, or is an older writer)" when a reader file is
// missing beside a live writer.
Result<std::unique_ptr<PageWalStore>> open_snapshot_store(const std::filesystem::path& directory,
                                                          const StoreConfig& config,
                                                          const SnapshotCatalog& load_catalog);

}  // namespace dravino::engine::store::pagewal

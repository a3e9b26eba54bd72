// Opening a database directory for writing, the store's side of the handle's
// open. A directory holds "data", "wal", "writer.lock" and the reader table;
// it is created on first open. The opener holds "readers.lock" exclusively
// while it decides, replays and rewrites the publication hint, and keeps an
// exclusive lock on "writer.lock" for the store's life: a second writer, in
// this process or another, is refused with WriterLocked.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/engine/store/pagewal/store_config.h"
#include "core/kernel/resource_limits.h"

namespace dravino::engine::store::pagewal {

// What the engine adds to an open. On an existing database `open_catalog`
// runs after the pilot is read and before the reader table is rewritten; the
// limits it returns become the store's allowances. On a new database
// `create_catalog` writes into the store's first transaction, which the
// open commits after it.
struct OpenHooks {
  std::function<Result<std::optional<kernel::ResourceLimits>>(PageWalStore&)> open_catalog;
  std::function<Result<void>(PageWalStore&)> create_catalog;
};

// Opens (or creates) the data file and the log and replays the log, with
// "readers.lock", when it exists, naming the acknowledged commits.
KResult<std::shared_ptr<WalShared>> open_database_files(const std::filesystem::path& directory,
                                                        SyncMode sync);

// The writer open. Refuses IoMode::Direct and budgets below 65,536 bytes
// (Unsupported), then a data file without "writer.lock" (Unsupported) or
// without its log (Io); a directory whose creation never reached its first
// commit is created afresh. A refused open changes nothing in an existing
// directory, not even by creating a file.
Result<std::unique_ptr<PageWalStore>> open_writer_store(const std::filesystem::path& directory,
                                                        const StoreConfig& config,
                                                        const OpenHooks& hooks = {});

}  // namespace dravino::engine::store::pagewal

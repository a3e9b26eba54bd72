// The reader table of a database directory: "readers.lock" (whose first 96
// bytes are the publication hint) and one lock file per snapshot-reader slot,
// "reader-0.lock" to "reader-7.lock". Readers hold "readers.lock" shared while
// they are admitted and their slot's file exclusively for their life; the
// writer holds "readers.lock" exclusively while it cuts the log and rewrites
// the hint, and the checkpoint tries every file without waiting.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/engine/store/pagewal/wal_shared.h"
#include "core/kernel/files.h"

namespace dravino::engine::store::pagewal {

inline constexpr size_t READER_SLOTS = 8;
inline constexpr const char* READER_TABLE_FILE = "readers.lock";

// "readers.lock", then "reader-0.lock" .. "reader-7.lock".
std::array<std::string, READER_SLOTS + 1> reader_lock_names();

// Creates whichever of the nine files is missing (mode 0666 less umask).
KResult<void> ensure_reader_lock_files(const std::filesystem::path& directory);

// Opens "readers.lock" read-only and waits for an exclusive lock on it.
KResult<kernel::File> lock_reader_table(const std::filesystem::path& directory);
// The same with a shared lock: a snapshot reader's admission. The file must
// exist; on a failure the descriptor is closed.
KResult<kernel::File> lock_reader_table_shared(const std::filesystem::path& directory);

// A snapshot reader's slot: its number and its lock file, held exclusively.
struct ReaderSlot {
  uint32_t index = 0;
  kernel::File lock;
};

// Locks the lowest free slot without waiting (each slot file must exist);
// ResourceLimit "page-WAL permits at most eight snapshots" when all are held.
KResult<ReaderSlot> claim_reader_slot(const std::filesystem::path& directory);
// Unlocks and closes the slot's file.
void release_reader_slot(ReaderSlot& slot);

// After an open or a rollback: with "readers.lock" held exclusively (the
// caller's descriptor, or one locked here) cuts the log to its durable end,
// syncs it by the sync mode, installs the hint file and rewrites the hint.
// The lock is released and the descriptor closed before returning.
KResult<void> open_reader_table(WalShared& shared, const std::filesystem::path& directory,
                                std::optional<kernel::File> held);

}  // namespace dravino::engine::store::pagewal

/*
 * Coordinates one writer and the snapshot readers of a database directory through file locks. An
 * open or rollback enters at open_reader_table, which creates missing files, takes the exclusive
 * table lock unless the caller passed it in, and under that lock cuts the log, syncs it and
 * publishes a new hint. A reader takes the table lock shared and claims a slot, whose open
 * descriptor carries the lock until release. The lock helpers open existing files only, so the
 * files must be created first.
 */
#include "core/engine/store/pagewal/reader_table.h"

#include <fmt/format.h>

#include "core/engine/store/pagewal/publication_hint.h"
#include "core/kernel/io.h"

namespace dravino::engine::store::pagewal {

namespace {

// Unlocks and closes the reader table's descriptor however the caller leaves.
class HeldTable {
 public:
  explicit HeldTable(kernel::File file) : file_(std::move(file)) {}
  ~HeldTable() {
    if (file_) kernel::unlock_file(file_.fd());
  }
  HeldTable(const HeldTable&) = delete;
  HeldTable& operator=(const HeldTable&) = delete;

 private:
  kernel::File file_;
};

KResult<void> cut_sync_and_hint(WalShared& shared, const std::filesystem::path& directory) {
  {
    auto state = shared.lock();
    auto length = shared.wal->len();
    if (!length) return std::unexpected(length.error());
    // After a replay the durable end is the end of the last commit frame, so the bytes past it
    // belong to no commit.
    if (*length != state->durable_end) {
      if (auto r = shared.wal->set_len(state->durable_end); !r) return r;
    }
  }
  bool synced = shared.sync != SyncMode::Off;
  if (synced) {
    // The state mutex is free again here, so the sync doesn't hold it. If the sync fails, the
    // return comes before the hint is rewritten.
    if (auto r = sync_by_mode(shared.sync, *shared.wal, shared.counters); !r) return r;
    shared.counters.reader_table_syncs.fetch_add(1);
  }
  auto hint = kernel::FilePager::create(directory / READER_TABLE_FILE);
  if (!hint) return std::unexpected(hint.error());
  shared.set_hint_file(std::move(*hint));
  auto state = shared.lock();
  // The acknowledgment may name only synced commits, so it is set after the sync; with sync off it
  // keeps what the state already held. If next_sequence is 8, it names transaction 7.
  if (synced) state->acknowledged = {state->next_sequence - 1, state->durable_end};
  return write_publication_hint(shared, *state, state->next_sequence - 1,
                                static_cast<uint32_t>(state->durable_end));
}

}  // namespace

std::array<std::string, READER_SLOTS + 1> reader_lock_names() {
  std::array<std::string, READER_SLOTS + 1> names;
  names[0] = READER_TABLE_FILE;
  for (size_t slot = 0; slot < READER_SLOTS; ++slot) names[slot + 1] = fmt::format("reader-{}.lock", slot);
  return names;
}

KResult<void> ensure_reader_lock_files(const std::filesystem::path& directory) {
  for (const auto& name : reader_lock_names()) {
    auto file = kernel::open_or_create_read_write(directory / name);
    if (!file) return std::unexpected(file.error());
  }
  return {};
}

KResult<kernel::File> lock_reader_table(const std::filesystem::path& directory) {
  auto file = kernel::open_existing_read_only(directory / READER_TABLE_FILE);
  if (!file) return file;
  if (auto r = kernel::lock_file(file->fd(), kernel::LockKind::Exclusive); !r) {
    return std::unexpected(r.error());
  }
  return file;
}

KResult<kernel::File> lock_reader_table_shared(const std::filesystem::path& directory) {
  auto file = kernel::open_existing_read_only(directory / READER_TABLE_FILE);
  if (!file) return file;
  if (auto r = kernel::lock_file(file->fd(), kernel::LockKind::Shared); !r) return std::unexpected(r.error());
  return file;
}

KResult<ReaderSlot> claim_reader_slot(const std::filesystem::path& directory) {
  const auto names = reader_lock_names();
  for (uint32_t slot = 0; slot < READER_SLOTS; ++slot) {
    // Entry 0 is the table itself, so slot 0 locks names[1], "reader-0.lock".
    auto file = kernel::open_existing_read_only(directory / names[slot + 1]);
    if (!file) return std::unexpected(file.error());
    auto locked = kernel::try_lock_file(file->fd(), kernel::LockKind::Exclusive);
    if (!locked) return std::unexpected(locked.error());
    if (*locked) return ReaderSlot{slot, std::move(*file)};
  }
  return std::unexpected(kernel::KernelError::resource_limit("page-WAL permits at most eight snapshots"));
}

void release_reader_slot(ReaderSlot& slot) {
  // An empty lock means the slot was already released, so a second call does nothing.
  if (!slot.lock) return;
  kernel::unlock_file(slot.lock.fd());
  slot.lock = kernel::File();
}

KResult<void> open_reader_table(WalShared& shared, const std::filesystem::path& directory,
                                std::optional<kernel::File> held) {
  std::optional<HeldTable> table;
  // Owning the descriptor before the first step that can fail means that an error while creating
  // the files still unlocks it.
  if (held) table.emplace(std::move(*held));
  if (auto r = ensure_reader_lock_files(directory); !r) return r;
  if (!table) {
    auto file = lock_reader_table(directory);
    if (!file) return std::unexpected(file.error());
    table.emplace(std::move(*file));
  }
  return cut_sync_and_hint(shared, directory);
}

}  // namespace dravino::engine::store::pagewal

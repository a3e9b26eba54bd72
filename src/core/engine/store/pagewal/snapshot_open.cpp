/*
 * Sets up a read-only store for a snapshot reader, on one of two paths chosen by a shared try-lock
 * on the writer's lock file. If a writer holds that lock, a reader slot is claimed first and the
 * log is replayed only as far as the commit the writer has published. If none does, the whole log
 * is replayed and the slot is claimed last, after missing lock files have been created. Both paths
 * build a WalShared, open a PageWalStore over it, load the catalog and only then compare the slot
 * with the bound the catalog gives.
 */
#include "core/engine/store/pagewal/snapshot_open.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/engine/store/pagewal/database_files.h"
#include "core/engine/store/pagewal/reader_table.h"
#include "core/engine/store/pagewal/replay.h"
#include "core/engine/store/pagewal/snapshot_admission.h"
#include "core/kernel/io.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

namespace {

// Holds a flock for a scope; closing the descriptor alone would release it
// too, the unlock only says so.
class HeldLock {
 public:
  explicit HeldLock(kernel::File file) : file_(std::move(file)) {}
  ~HeldLock() {
    if (file_) kernel::unlock_file(file_.fd());
  }
  // Neither copyable nor movable: a second holder would unlock the file while the first still
  // relied on the lock. It can still be passed by value when it is built in the call itself, as
  // open_snapshot_store does.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  kernel::File file_;
};

// Only ENOENT counts as absent; another failure, such as EACCES on a parent directory, comes back
// as an error. Otherwise a reader table that cannot be examined would pass for a missing one, and
// open_without_writer would replay without its hint.
KResult<bool> file_present(const std::filesystem::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(KernelError::os(errno));
}

KResult<void> check_exists(const std::filesystem::path& path) {
  if (auto ok = kernel::check_path(path); !ok) return ok;
  auto present = file_present(path);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::unexpected(KernelError::os(ENOENT));
  return {};
}

// With a bound of 3, slots 0, 1 and 2 pass and slot 3 is refused. A bound of 0 refuses every slot;
// without a bound every slot passes.
Result<void> check_reader_bound(const std::optional<uint32_t>& bound, uint32_t slot) {
  if (bound && slot >= *bound) {
    return std::unexpected(Error::from_kernel(KernelError::resource_limit("persisted reader bound reached")));
  }
  return {};
}

// The shared state of the commit that the hint names, replayed up to it.
KResult<std::shared_ptr<WalShared>> replay_published(const std::filesystem::path& directory, SyncMode sync) {
  auto data = kernel::FilePager::open(directory / DATA_FILE);
  if (!data) return std::unexpected(data.error());
  auto wal = kernel::FilePager::open(directory / WAL_FILE);
  if (!wal) return std::unexpected(wal.error());
  auto table = kernel::FilePager::open(directory / READER_TABLE_FILE);
  if (!table) return std::unexpected(table.error());
  auto meta = read_checkpoint_metadata(**data);
  if (!meta) return std::unexpected(meta.error());
  if (!*meta) return admission_would_block("checkpoint metadata unreadable during admission");
  auto hint = check_publication_hint(**table, (*meta)->identity);
  if (!hint) return std::unexpected(hint.error());
  auto wal_length = (*wal)->len();
  if (!wal_length) return std::unexpected(wal_length.error());
  auto end = check_publication_bounds(*hint, (*meta)->covered_sequence, *wal_length);
  if (!end) return std::unexpected(end.error());
  // Stopping at the bound keeps out whatever the writer has appended to the log behind the
  // published commit.
  auto state = replay_wal(**data, **wal, *end);
  if (!state) return std::unexpected(state.error());
  // For a hint that publishes commit 7, the replay must end exactly at the bound with
  // next_sequence 8. A replay that stops short of the bound, or a bound that belongs to another
  // commit, fails one of the two tests.
  if (state->durable_end != *end || state->next_sequence != hint->published_sequence + 1) {
    return admission_would_block("publication hint does not name a commit at its bound");
  }
  return std::make_shared<WalShared>(std::move(*data), std::move(*wal), std::move(*state), sync);
}

Result<std::unique_ptr<PageWalStore>> admit_beside_writer(const std::filesystem::path& directory,
                                                          const StoreConfig& config,
                                                          const SnapshotCatalog& load_catalog) {
  // The lock files are looked for before any is locked, and a missing one is not created here;
  // only the path without a writer creates them.
  for (const auto& name : reader_lock_names()) {
    auto present = file_present(directory / name);
    if (!present) return std::unexpected(Error::from_kernel(present.error()));
    if (!*present) {
      return std::unexpected(Error::from_kernel(
          admission_would_block("no reader table beside the live writer (it is still opening, or is an older writer)")
              .error()));
    }
  }
  // Both are declared outside the block because they outlive the table lock: it covers only the
  // claim and the replay, not the opening of the store or the loading of the catalog.
  std::shared_ptr<WalShared> shared;
  std::optional<ReaderSlot> slot;
  {
    // While the table is held shared, the writer can neither finish opening
    // nor checkpoint: the metadata and the log prefix the hint names stay.
    auto table = lock_reader_table_shared(directory);
    if (!table) return std::unexpected(Error::from_kernel(table.error()));
    HeldLock held(std::move(*table));
    auto claimed = claim_reader_slot(directory);
    if (!claimed) return std::unexpected(Error::from_kernel(claimed.error()));
    slot = std::move(*claimed);
    auto replayed = replay_published(directory, config.sync);
    if (!replayed) return std::unexpected(Error::from_kernel(replayed.error()));
    shared = std::move(*replayed);
  }
  // The index is copied now because the slot itself moves into the store on the next line, while
  // the bound is known only once the catalog has been read through that store.
  const uint32_t index = slot->index;
  auto store = PageWalStore::open_snapshot(std::move(shared), directory, config.budget_bytes, std::move(slot));
  if (!store) return std::unexpected(Error::from_kernel(store.error()));
  auto bound = load_catalog(**store);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (auto r = check_reader_bound(*bound, index); !r) return std::unexpected(std::move(r.error()));
  return std::move(*store);
}

// `writer_probe`, the shared lock on "writer.lock", is held until the reader is
// set up.
Result<std::unique_ptr<PageWalStore>> open_without_writer(const std::filesystem::path& directory,
                                                          const StoreConfig& config, [[maybe_unused]] HeldLock writer_probe,
                                                          const SnapshotCatalog& load_catalog) {
  auto data = kernel::FilePager::open(directory / DATA_FILE);
  if (!data) return std::unexpected(Error::from_kernel(data.error()));
  auto wal = kernel::FilePager::open(directory / WAL_FILE);
  if (!wal) return std::unexpected(Error::from_kernel(wal.error()));
  // A hint left by the last writer names the commits it acknowledged.
  std::shared_ptr<kernel::FilePager> hint;
  auto table_present = file_present(directory / READER_TABLE_FILE);
  if (!table_present) return std::unexpected(Error::from_kernel(table_present.error()));
  if (*table_present) {
    auto opened = kernel::FilePager::open(directory / READER_TABLE_FILE);
    if (!opened) return std::unexpected(Error::from_kernel(opened.error()));
    hint = std::move(*opened);
  }
  // No end is given, so the replay is not cut off at a published commit as it is beside a writer.
  // The hint is a null pointer when the directory has no reader table.
  auto state = replay_wal(**data, **wal, std::nullopt, hint.get());
  if (!state) return std::unexpected(Error::from_kernel(state.error()));
  auto shared = std::make_shared<WalShared>(std::move(*data), std::move(*wal), std::move(*state), config.sync);
  // The store opens without a slot, which is attached at the very end, once the claimed index has
  // passed the bound.
  auto store = PageWalStore::open_snapshot(std::move(shared), directory, config.budget_bytes, std::nullopt);
  if (!store) return std::unexpected(Error::from_kernel(store.error()));
  auto bound = load_catalog(**store);
  if (!bound) return std::unexpected(std::move(bound.error()));

  // Left until the replay and the catalog have succeeded, so that a directory refused by either
  // gains no lock files from this attempt.
  if (auto r = ensure_reader_lock_files(directory); !r) return std::unexpected(Error::from_kernel(r.error()));
  auto table = lock_reader_table_shared(directory);
  if (!table) return std::unexpected(Error::from_kernel(table.error()));
  // Stays in scope through the claim and the bound check. An opening writer takes the table lock
  // first but only tries "writer.lock", so it gives up instead of waiting for this reader, which
  // holds that one shared.
  HeldLock held(std::move(*table));
  auto slot = claim_reader_slot(directory);
  if (!slot) return std::unexpected(Error::from_kernel(slot.error()));
  if (auto r = check_reader_bound(*bound, slot->index); !r) return std::unexpected(std::move(r.error()));
  (*store)->assign_reader_slot(std::move(*slot));
  return std::move(*store);
}

}  // namespace

Result<std::unique_ptr<PageWalStore>> open_snapshot_store(const std::filesystem::path& directory,
                                                          const StoreConfig& config,
                                                          const SnapshotCatalog& load_catalog) {
  if (config.io == IoMode::Direct) {
    return std::unexpected(Error::unsupported("page-WAL collections support IoMode::Buffered only"));
  }
  if (config.budget_bytes < MIN_BUDGET_BYTES) {
    return std::unexpected(Error::unsupported(fmt::format("cache budget below {} bytes", MIN_BUDGET_BYTES)));
  }
  // A reader never creates a database: any of the three files missing is ENOENT, found before a
  // lock is tried.
  for (const char* name : {DATA_FILE, WAL_FILE, WRITER_LOCK_FILE}) {
    if (auto r = check_exists(directory / name); !r) return std::unexpected(Error::from_kernel(r.error()));
  }
  auto writer = kernel::open_existing_read_only(directory / WRITER_LOCK_FILE);
  if (!writer) return std::unexpected(Error::from_kernel(writer.error()));
  // A shared lock goes together with those of other readers being set up, so it fails only against
  // an exclusive holder, which is how a writer takes this file.
  auto free = kernel::try_lock_file(writer->fd(), kernel::LockKind::Shared);
  if (!free) return std::unexpected(Error::from_kernel(free.error()));
  if (!*free) {
    writer = kernel::File();
    return admit_beside_writer(directory, config, load_catalog);
  }
  // No writer can start until this reader is set up.
  return open_without_writer(directory, config, HeldLock(std::move(*writer)), load_catalog);
}

}  // namespace dravino::engine::store::pagewal

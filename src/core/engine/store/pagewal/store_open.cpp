#include "core/engine/store/pagewal/store_open.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/engine/store/pagewal/database_files.h"
#include "core/engine/store/pagewal/reader_table.h"
#include "core/engine/store/pagewal/replay.h"
#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/io.h"
#include "core/kernel/random_source.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

namespace {

Error kernel_error(KernelError e) { return Error::from_kernel(std::move(e)); }

KResult<DatabaseId> fresh_identity() {
  DatabaseId id{};
  while (id == DatabaseId{}) {
    if (auto r = kernel::fill_random(id); !r) return std::unexpected(r.error());
  }
  return id;
}

// The locks an open holds: "readers.lock" until the hint is rewritten,
// "writer.lock" for the store's life.
struct OpenLocks {
  kernel::File readers;
  kernel::File writer;
};

KResult<OpenLocks> take_open_locks(const std::filesystem::path& directory) {
  OpenLocks locks;
  auto readers = kernel::open_or_create_read_write(directory / READER_TABLE_FILE);
  if (!readers) return std::unexpected(readers.error());
  if (auto r = kernel::lock_file(readers->fd(), kernel::LockKind::Exclusive); !r) {
    return std::unexpected(r.error());
  }
  locks.readers = std::move(*readers);
  auto writer = kernel::open_or_create_read_write(directory / WRITER_LOCK_FILE);
  if (!writer) return std::unexpected(writer.error());
  auto held = kernel::try_lock_file(writer->fd(), kernel::LockKind::Exclusive);
  if (!held) return std::unexpected(held.error());
  if (!*held) return std::unexpected(KernelError::writer_locked());
  locks.writer = std::move(*writer);
  return locks;
}

// The size of a file, none when it does not exist.
KResult<std::optional<uint64_t>> size_if_present(const std::filesystem::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return static_cast<uint64_t>(status.st_size);
  if (errno == ENOENT) return std::nullopt;
  return std::unexpected(KernelError::os(errno));
}

// No data file yet, or a creation cut short inside the write of its two
// metadata pages: the data file holds no more than those pages and the log
// is empty, so no commit ever became durable and nothing is worth keeping.
bool never_committed(uint64_t data_length, uint64_t wal_length) {
  return data_length == 0 || (data_length <= 2 * kernel::PAGE_SIZE && wal_length == 0);
}

// A directory whose files never held a commit is what a creation cut short
// leaves (lock files, short or empty files) and is created afresh, unless
// it holds a log with frames and no data file, which no creation leaves
// behind: that is refused as the creation of an existing directory, so a
// log that lost its data file is never emptied. Any other directory is a
// database, which must have its lock file and its log.
Result<void> check_database_files(const std::filesystem::path& directory) {
  auto data = size_if_present(directory / DATA_FILE);
  if (!data) return std::unexpected(kernel_error(data.error()));
  auto wal = size_if_present(directory / WAL_FILE);
  if (!wal) return std::unexpected(kernel_error(wal.error()));
  if (never_committed(data->value_or(0), wal->value_or(0))) {
    if (!data->value_or(0) && wal->value_or(0)) return std::unexpected(kernel_error(KernelError::os(EEXIST)));
    return {};
  }
  auto writer = size_if_present(directory / WRITER_LOCK_FILE);
  if (!writer) return std::unexpected(kernel_error(writer.error()));
  if (!*writer) return std::unexpected(Error::unsupported("not a V2 page-WAL typed-collection database (no writer.lock)"));
  if (!*wal) return std::unexpected(kernel_error(KernelError::os(ENOENT)));
  return {};
}

// The length of a database file, created empty when missing.
KResult<uint64_t> file_length(const std::filesystem::path& path) {
  auto file = kernel::FilePager::create(path);
  if (!file) return std::unexpected(file.error());
  return (*file)->len();
}

// Writes the two metadata pages of a new database, empties the log and makes
// both durable before the first commit.
KResult<void> write_fresh_files(const std::filesystem::path& directory, SyncMode sync) {
  auto identity = fresh_identity();
  if (!identity) return std::unexpected(identity.error());
  CheckpointMeta meta;
  meta.identity = *identity;
  std::array<uint8_t, 2 * kernel::PAGE_SIZE> pages;
  std::ranges::copy(write_checkpoint_metadata(meta, 0), pages.begin());
  std::ranges::copy(write_checkpoint_metadata(meta, 1), pages.begin() + kernel::PAGE_SIZE);

  auto data = kernel::FilePager::create(directory / DATA_FILE);
  if (!data) return std::unexpected(data.error());
  auto wal = kernel::FilePager::create(directory / WAL_FILE);
  if (!wal) return std::unexpected(wal.error());
  WalCounters counters;
  if (auto r = (*data)->set_len(0); !r) return r;
  if (auto r = (*wal)->set_len(0); !r) return r;
  if (auto r = (*data)->write_all_at(pages, 0); !r) return r;
  if (auto r = sync_by_mode(sync, **data, counters); !r) return r;
  if (auto r = sync_by_mode(sync, **wal, counters); !r) return r;
  if (sync != SyncMode::Off) {
    if (auto r = (*data)->sync_directory(); !r) return r;
  }
  auto stored = read_checkpoint_metadata(**data);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || (*stored)->identity != meta.identity) {
    return wal_refusal("checkpoint metadata read-back mismatch");
  }
  return {};
}

Result<std::unique_ptr<PageWalStore>> create_database(const std::filesystem::path& directory,
                                                      const StoreConfig& config, OpenLocks locks,
                                                      const OpenHooks& hooks) {
  if (auto r = write_fresh_files(directory, config.sync); !r) return std::unexpected(kernel_error(r.error()));
  auto shared = open_database_files(directory, config.sync);
  if (!shared) return std::unexpected(kernel_error(shared.error()));
  auto store = PageWalStore::open_writer(directory, *shared, config, std::move(locks.writer));
  if (!store) return std::unexpected(kernel_error(store.error()));
  PageWalStore& s = **store;
  auto tree = kernel::BTree::create(s.pool(), PRIMARY_TREE_ID);
  if (!tree) return std::unexpected(kernel_error(tree.error()));
  s.set_root(tree->root());
  s.mark_dirty();
  if (auto r = open_reader_table(**shared, directory, std::move(locks.readers)); !r) {
    return std::unexpected(kernel_error(r.error()));
  }
  // The engine's first records go into the same commit as the empty primary
  // tree: a creation cut short before it leaves no commit at all and is
  // redone by the next open, never a tree without its catalog.
  if (hooks.create_catalog) {
    if (auto r = hooks.create_catalog(s); !r) return std::unexpected(r.error());
  }
  if (auto r = s.commit(); !r) return std::unexpected(kernel_error(r.error()));
  return std::move(*store);
}

}  // namespace

KResult<std::shared_ptr<WalShared>> open_database_files(const std::filesystem::path& directory,
                                                        SyncMode sync) {
  auto data = kernel::FilePager::create(directory / DATA_FILE);
  if (!data) return std::unexpected(data.error());
  auto wal = kernel::FilePager::create(directory / WAL_FILE);
  if (!wal) return std::unexpected(wal.error());
  auto hint = kernel::FilePager::open(directory / READER_TABLE_FILE);
  if (!hint) return std::unexpected(hint.error());
  auto state = replay_wal(**data, **wal, std::nullopt, hint->get());
  if (!state) return std::unexpected(state.error());
  return std::make_shared<WalShared>(std::move(*data), std::move(*wal), std::move(*state), sync);
}

Result<std::unique_ptr<PageWalStore>> open_writer_store(const std::filesystem::path& directory,
                                                        const StoreConfig& config, const OpenHooks& hooks) {
  if (config.io == IoMode::Direct) {
    return std::unexpected(Error::unsupported("page-WAL collections support IoMode::Buffered only"));
  }
  if (config.budget_bytes < MIN_BUDGET_BYTES) {
    return std::unexpected(Error::unsupported(fmt::format("cache budget below {} bytes", MIN_BUDGET_BYTES)));
  }
  if (auto r = check_database_files(directory); !r) return std::unexpected(std::move(r.error()));
  if (auto r = kernel::create_directory_tree(directory); !r) return std::unexpected(kernel_error(r.error()));
  auto locks = take_open_locks(directory);
  if (!locks) return std::unexpected(kernel_error(locks.error()));

  auto data_length = file_length(directory / DATA_FILE);
  if (!data_length) return std::unexpected(kernel_error(data_length.error()));
  auto wal_length = file_length(directory / WAL_FILE);
  if (!wal_length) return std::unexpected(kernel_error(wal_length.error()));
  if (never_committed(*data_length, *wal_length)) {
    return create_database(directory, config, std::move(*locks), hooks);
  }

  auto shared = open_database_files(directory, config.sync);
  if (!shared) return std::unexpected(kernel_error(shared.error()));
  bool unfinished;
  {
    auto state = (*shared)->lock();
    unfinished =
        state->identity != DatabaseId{} && state->checkpoint_sequence == 0 && state->next_sequence == 1;
  }
  // Metadata of a new database and no transaction ever committed: the
  // creation was cut short before its first commit, so nothing in the
  // directory is worth keeping.
  if (unfinished) {
    shared->reset();
    return create_database(directory, config, std::move(*locks), hooks);
  }
  auto store = PageWalStore::open_writer(directory, *shared, config, std::move(locks->writer));
  if (!store) return std::unexpected(kernel_error(store.error()));
  PageWalStore& s = **store;
  if (auto r = s.read_pilot(); !r) return std::unexpected(kernel_error(r.error()));
  std::optional<kernel::ResourceLimits> limits;
  if (hooks.open_catalog) {
    auto loaded = hooks.open_catalog(s);
    if (!loaded) return std::unexpected(loaded.error());
    limits = *loaded;
  }
  if (auto r = open_reader_table(**shared, directory, std::move(locks->readers)); !r) {
    return std::unexpected(kernel_error(r.error()));
  }
  if (limits) {
    if (auto r = s.set_allowances(limits->data_bytes, limits->wal_bytes, limits->tracked_pages); !r) {
      return std::unexpected(kernel_error(r.error()));
    }
  }
  return std::move(*store);
}

}  // namespace dravino::engine::store::pagewal

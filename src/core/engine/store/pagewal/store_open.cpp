#include "core/engine/store/pagewal/store_open.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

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

KResult<DatabaseId> fresh_identity() {
  DatabaseId id{};
  while (id == DatabaseId{}) {
    if (auto r = kernel::fill_random(id); !r) return std::unexpected(r.error());
  }
  return id;
}

bool missing(const KernelError& e) { return e.kind() == KernelError::Kind::Io && e.io_error().os_error() == ENOENT; }

// The size of a file, none when it does not exist.
KResult<std::optional<uint64_t>> size_if_present(const std::filesystem::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return static_cast<uint64_t>(status.st_size);
  if (errno == ENOENT) return std::nullopt;
  return std::unexpected(KernelError::os(errno));
}

// The unit a device writes whole: of a write the power cut short, any set
// of its sectors may have landed, in any order.
constexpr size_t SECTOR_SIZE = 512;

// Whether `bytes`, the whole of a data file no longer than its two metadata
// pages, is what a creation writes before its first commit, or a part of it
// that a crash left: each sector of it holds only zeros (never written) or
// the bytes of a fresh copy, except those of the identity and the checksum,
// which differ from one creation to the next.
bool fresh_metadata_prefix(std::span<const uint8_t> bytes) {
  CheckpointMeta zeros;
  CheckpointMeta ones;
  ones.identity.fill(0xFF);
  for (uint32_t page_no : {0u, 1u}) {
    size_t from = std::min<size_t>(bytes.size(), page_no * kernel::PAGE_SIZE);
    auto page = bytes.subspan(from, std::min(kernel::PAGE_SIZE, bytes.size() - from));
    auto a = write_checkpoint_metadata(zeros, page_no);
    auto b = write_checkpoint_metadata(ones, page_no);
    for (size_t sector = 0; sector < page.size(); sector += SECTOR_SIZE) {
      auto landed = page.subspan(sector, std::min(SECTOR_SIZE, page.size() - sector));
      if (std::ranges::all_of(landed, [](uint8_t v) { return v == 0; })) continue;
      for (size_t i = sector; i < sector + landed.size(); ++i) {
        bool checksum = i >= kernel::page_offset::checksum && i < kernel::page_offset::checksum + 4;
        bool unknown = checksum || a[i] != b[i];
        if (!unknown && page[i] != a[i]) return false;
      }
    }
  }
  return true;
}

// Whether the data file can be a creation's that never reached its first
// commit. Read only, so that a refused open leaves it as it was.
KResult<bool> fresh_data_file(const std::filesystem::path& path, uint64_t length) {
  if (length > 2 * kernel::PAGE_SIZE) return false;
  auto file = kernel::FilePager::open(path);
  if (!file) return std::unexpected(file.error());
  std::vector<uint8_t> bytes(length);
  if (auto r = (*file)->read_exact_at(bytes, 0); !r) return std::unexpected(r.error());
  return fresh_metadata_prefix(bytes);
}

// What an open finds in its directory.
enum class Layout {
  Create,  // no database yet, or a creation that never reached its first commit
  Open,    // a database, by its files; the replay may still find it never committed
};

// A creation takes "writer.lock" before it lays down "data" and "wal", so a
// directory is taken for one whose creation was cut short only when it holds
// the lock file, no log with bytes in it, and no data file or one of ours
// that was never committed. A directory without the lock file is created
// only when it holds neither data file nor log. Everything else must be a
// whole database: a data file without the lock file is not one of ours, and
// a data file without its log has lost it. Nothing is changed here.
Result<Layout> survey_directory(const std::filesystem::path& directory) {
  auto data = size_if_present(directory / DATA_FILE);
  if (!data) return std::unexpected(Error::from_kernel(data.error()));
  auto wal = size_if_present(directory / WAL_FILE);
  if (!wal) return std::unexpected(Error::from_kernel(wal.error()));
  auto writer = size_if_present(directory / WRITER_LOCK_FILE);
  if (!writer) return std::unexpected(Error::from_kernel(writer.error()));
  if (!*writer) {
    if (*data) {
      return std::unexpected(Error::unsupported("not a V2 page-WAL typed-collection database (no writer.lock)"));
    }
    if (*wal) return std::unexpected(Error::from_kernel(KernelError::os(EEXIST)));
    return Layout::Create;
  }
  bool empty_log = wal->value_or(0) == 0;
  if (!*data) {
    if (!empty_log) return std::unexpected(Error::from_kernel(KernelError::os(EEXIST)));
    return Layout::Create;
  }
  if (empty_log) {
    auto fresh = fresh_data_file(directory / DATA_FILE, **data);
    if (!fresh) return std::unexpected(Error::from_kernel(fresh.error()));
    if (*fresh) return Layout::Create;
  }
  if (!*wal) return std::unexpected(Error::from_kernel(KernelError::os(ENOENT)));
  return Layout::Open;
}

// The locks an open holds: "readers.lock", when it exists, until the hint is
// rewritten; "writer.lock" for the store's life. Only a creation creates the
// lock file; an existing database's reader table is created, when missing,
// once the open has succeeded.
struct OpenLocks {
  std::optional<kernel::File> readers;
  kernel::File writer;
};

KResult<OpenLocks> take_open_locks(const std::filesystem::path& directory, Layout layout) {
  OpenLocks locks;
  auto readers = lock_reader_table(directory);
  if (readers) {
    locks.readers = std::move(*readers);
  } else if (!missing(readers.error())) {
    return std::unexpected(readers.error());
  }
  auto path = directory / WRITER_LOCK_FILE;
  auto writer =
      layout == Layout::Create ? kernel::open_or_create_read_write(path) : kernel::open_existing_read_write(path);
  if (!writer) return std::unexpected(writer.error());
  auto held = kernel::try_lock_file(writer->fd(), kernel::LockKind::Exclusive);
  if (!held) return std::unexpected(held.error());
  if (!*held) return std::unexpected(KernelError::writer_locked());
  locks.writer = std::move(*writer);
  return locks;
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
  if (auto r = write_fresh_files(directory, config.sync); !r) return std::unexpected(Error::from_kernel(r.error()));
  auto shared = open_database_files(directory, config.sync);
  if (!shared) return std::unexpected(Error::from_kernel(shared.error()));
  auto store = PageWalStore::open_writer(directory, *shared, config, std::move(locks.writer));
  if (!store) return std::unexpected(Error::from_kernel(store.error()));
  PageWalStore& s = **store;
  auto tree = kernel::BTree::create(s.pool(), PRIMARY_TREE_ID);
  if (!tree) return std::unexpected(Error::from_kernel(tree.error()));
  s.set_root(tree->root());
  s.mark_dirty();
  if (auto r = open_reader_table(**shared, directory, std::move(locks.readers)); !r) {
    return std::unexpected(Error::from_kernel(r.error()));
  }
  // The engine's first records go into the same commit as the empty primary
  // tree: a creation cut short before it leaves no commit at all and is
  // redone by the next open, never a tree without its catalog.
  if (hooks.create_catalog) {
    if (auto r = hooks.create_catalog(s); !r) return std::unexpected(r.error());
  }
  if (auto r = s.commit(); !r) return std::unexpected(Error::from_kernel(r.error()));
  return std::move(*store);
}

}  // namespace

KResult<std::shared_ptr<WalShared>> open_database_files(const std::filesystem::path& directory,
                                                        SyncMode sync) {
  auto data = kernel::FilePager::create(directory / DATA_FILE);
  if (!data) return std::unexpected(data.error());
  auto wal = kernel::FilePager::create(directory / WAL_FILE);
  if (!wal) return std::unexpected(wal.error());
  // Without a reader table no commit is known to be acknowledged.
  std::shared_ptr<kernel::FilePager> hint;
  if (auto file = kernel::FilePager::open(directory / READER_TABLE_FILE)) {
    hint = std::move(*file);
  } else if (!missing(file.error())) {
    return std::unexpected(file.error());
  }
  auto state = replay_wal(**data, **wal, std::nullopt, hint.get());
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
  // Surveyed first so that a refused directory is left as it was, and again
  // under the locks, which another opener may have held meanwhile.
  auto layout = survey_directory(directory);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (auto r = kernel::create_directory_tree(directory); !r) return std::unexpected(Error::from_kernel(r.error()));
  auto locks = take_open_locks(directory, *layout);
  if (!locks) return std::unexpected(Error::from_kernel(locks.error()));
  layout = survey_directory(directory);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (*layout == Layout::Create) return create_database(directory, config, std::move(*locks), hooks);

  auto shared = open_database_files(directory, config.sync);
  if (!shared) return std::unexpected(Error::from_kernel(shared.error()));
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
  if (!store) return std::unexpected(Error::from_kernel(store.error()));
  PageWalStore& s = **store;
  if (auto r = s.read_pilot(); !r) return std::unexpected(Error::from_kernel(r.error()));
  std::optional<kernel::ResourceLimits> limits;
  if (hooks.open_catalog) {
    auto loaded = hooks.open_catalog(s);
    if (!loaded) return std::unexpected(loaded.error());
    limits = *loaded;
  }
  if (auto r = open_reader_table(**shared, directory, std::move(locks->readers)); !r) {
    return std::unexpected(Error::from_kernel(r.error()));
  }
  if (limits) {
    if (auto r = s.set_allowances(limits->data_bytes, limits->wal_bytes, limits->tracked_pages); !r) {
      return std::unexpected(Error::from_kernel(r.error()));
    }
  }
  return std::move(*store);
}

}  // namespace dravino::engine::store::pagewal

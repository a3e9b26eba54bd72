// PageWalStore::open_snapshot: the read-only store of a snapshot reader.
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/engine/store/pagewal/snapshot_pager.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

KResult<std::unique_ptr<PageWalStore>> PageWalStore::open_snapshot(std::shared_ptr<WalShared> shared,
                                                                   std::filesystem::path directory,
                                                                   uint64_t budget_bytes,
                                                                   std::optional<ReaderSlot> slot) {
  auto fail = [&slot](KernelError e) -> KResult<std::unique_ptr<PageWalStore>> {
    if (slot) release_reader_slot(*slot);
    return std::unexpected(std::move(e));
  };
  std::shared_ptr<kernel::Pager> pager;
  bool compact;
  {
    auto state = shared->lock();
    auto& active = *shared->active_snapshots;
    uint64_t live = active.load();
    do {
      if (live >= READER_SLOTS) return fail(KernelError::resource_limit("page-WAL permits at most eight snapshots"));
    } while (!active.compare_exchange_weak(live, live + 1));
    pager = std::make_shared<SnapshotPager>(shared, published_index(*state), state->published_extent);
    compact = (state->features & FEATURE_COMPACT_RECORDS) != 0;
  }
  auto pool = kernel::BufferPool::create(std::move(pager), budget_bytes, false);
  if (!pool) return fail(std::move(pool.error()));
  (*pool)->set_compact_records(compact);
  StoreConfig config;
  config.budget_bytes = budget_bytes;
  std::unique_ptr<PageWalStore> store(
      new PageWalStore(std::move(directory), nullptr, std::move(*pool), config, kernel::File()));
  if (slot) store->reader_slot_ = std::move(slot);
  if (auto r = store->read_pilot(); !r) return std::unexpected(r.error());
  return store;
}

}  // namespace dravino::engine::store::pagewal

// The read-only stores of snapshot readers: a fixed snapshot of a shared
// state's newest commit, and a follower of the writer's own commits.
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/engine/store/pagewal/snapshot_pager.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

// Starts from an empty index and a default trail place, so the first follow gathers everything up
// to `sequence`. The pool and the store share one pager, so a later move made through the store
// also changes what the pool reads.
KResult<std::unique_ptr<PageWalStore>> PageWalStore::open_over_trail(std::shared_ptr<WalShared> shared,
                                                                     std::filesystem::path directory,
                                                                     uint64_t budget_bytes, uint64_t sequence) {
  TrailPlace place;
  IndexEntries entries;
  std::vector<uint32_t> stale;
  // The stale list is dropped because the pool does not exist yet and so has no cached pages to
  // discard.
  const TrailMove move = shared->trail.follow(place, sequence, entries, stale);
  auto pager = std::make_shared<SnapshotPager>(shared, WalIndex(), 0);
  pager->follow(move, entries);
  const bool compact = (shared->lock()->features & FEATURE_COMPACT_RECORDS) != 0;
  auto pool = kernel::BufferPool::create(pager, budget_bytes, false);
  if (!pool) return std::unexpected(std::move(pool.error()));
  (*pool)->set_compact_records(compact);
  StoreConfig config;
  config.budget_bytes = budget_bytes;
  std::unique_ptr<PageWalStore> store(
      new PageWalStore(std::move(directory), nullptr, std::move(*pool), config, kernel::File()));
  store->snapshot_pager_ = std::move(pager);
  store->trail_place_ = place;
  return store;
}

KResult<std::unique_ptr<PageWalStore>> PageWalStore::open_snapshot(std::shared_ptr<WalShared> shared,
                                                                   std::filesystem::path directory,
                                                                   uint64_t budget_bytes,
                                                                   std::optional<ReaderSlot> slot) {
  // Gives the slot back on failures that come before the store has taken it over.
  auto fail = [&slot](KernelError e) -> KResult<std::unique_ptr<PageWalStore>> {
    if (slot) release_reader_slot(*slot);
    return std::unexpected(std::move(e));
  };
  // The place in the gate is taken before the trail is read, so that no checkpoint runs between
  // gathering the index and reading pages by it.
  auto entry = shared->snapshots.enter(READER_SLOTS);
  if (!entry) return fail(KernelError::resource_limit("page-WAL permits at most eight snapshots"));
  auto store = open_over_trail(std::move(shared), std::move(directory), budget_bytes, UINT64_MAX);
  if (!store) return fail(std::move(store.error()));
  (*store)->reader_slot_ = std::move(slot);
  (*store)->snapshot_entry_ = std::move(entry);
  // Does not go through `fail`: the slot now belongs to the store.
  if (auto r = (*store)->read_pilot(); !r) return std::unexpected(r.error());
  return store;
}

// Stores neither a gate entry nor a reader slot, unlike open_snapshot, because a follower is
// inside the gate only while it reads.
KResult<std::unique_ptr<PageWalStore>> PageWalStore::open_follower(std::shared_ptr<WalShared> shared,
                                                                   std::filesystem::path directory,
                                                                   uint64_t budget_bytes, uint64_t sequence) {
  auto store = open_over_trail(std::move(shared), std::move(directory), budget_bytes, sequence);
  if (!store) return store;
  (*store)->follows_ = true;
  if (auto r = (*store)->read_pilot(); !r) return std::unexpected(r.error());
  return store;
}

// Starts from the place the last call left in trail_place_. When nothing moved, the cached pages,
// root and counters all stay as they are.
KResult<TrailMove> PageWalStore::follow(uint64_t sequence) {
  kernel::check(follows_, "only a follower store follows the writer's commits");
  TrailMove move = snapshot_pager_->shared().trail.follow(trail_place_, sequence, trail_entries_, follow_stale_);
  if (!move.moved) return move;
  snapshot_pager_->follow(move, trail_entries_);
  // The pager has moved already, so a page dropped here is read again at the new commit; a page
  // left cached by mistake would mix two commits in one view.
  if (move.all_stale) {
    pool_->discard_all(move.extent);
  } else {
    pool_->discard(follow_stale_, move.extent);
  }
  reset_accelerators();
  // The moves are added, not assigned: a group at 5 with 2 moves goes to 7, so a count noted
  // earlier no longer matches.
  for (size_t group = 0; group < WATCH_GROUPS; ++group) watched_writes_[group] += move.watched_moves[group];
  ++primary_writes_;
  // A root of 0 means the move carries none, so the pilot is read again, which has to wait until
  // the stale pages are gone.
  if (move.root != 0) {
    root_ = move.root;
  } else if (auto r = read_pilot(); !r) {
    return std::unexpected(r.error());
  }
  return move;
}

}  // namespace dravino::engine::store::pagewal

#include "core/engine/store/pagewal/page_wal_store.h"

#include "core/engine/store/pagewal/reader_table.h"
#include "core/engine/store/pagewal/replay.h"
#include "core/engine/store/pagewal/wal_pager.h"
#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/tree_page.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

namespace {

KResult<std::unique_ptr<kernel::BufferPool>> build_pool(const std::shared_ptr<WalShared>& shared,
                                                        uint64_t budget_bytes) {
  auto pool = kernel::BufferPool::create(std::make_shared<WalPager>(shared), budget_bytes, true);
  if (!pool) return pool;
  (*pool)->set_compact_records((shared->lock()->features & FEATURE_COMPACT_RECORDS) != 0);
  return pool;
}

}  // namespace

KResult<std::unique_ptr<PageWalStore>> PageWalStore::open_writer(std::filesystem::path directory,
                                                                 std::shared_ptr<WalShared> shared,
                                                                 const StoreConfig& config,
                                                                 kernel::File writer_lock) {
  auto pool = build_pool(shared, config.budget_bytes);
  if (!pool) {
    if (writer_lock) kernel::unlock_file(writer_lock.fd());
    return std::unexpected(pool.error());
  }
  return std::unique_ptr<PageWalStore>(new PageWalStore(std::move(directory), std::move(shared),
                                                        std::move(*pool), config, std::move(writer_lock)));
}

PageWalStore::PageWalStore(std::filesystem::path directory, std::shared_ptr<WalShared> shared,
                           std::unique_ptr<kernel::BufferPool> pool, const StoreConfig& config,
                           kernel::File writer_lock)
    : directory_(std::move(directory)),
      shared_(std::move(shared)),
      pool_(std::move(pool)),
      config_(config),
      writer_lock_(std::move(writer_lock)) {
  const auto names = reader_lock_names();
  for (size_t i = 0; i < names.size(); ++i) reader_lock_paths_[i] = directory_ / names[i];
}

PageWalStore::~PageWalStore() {
  // The pool goes first: it may still point at the shared state's files.
  pool_.reset();
  if (writer_lock_) kernel::unlock_file(writer_lock_.fd());
  if (reader_slot_) release_reader_slot(*reader_slot_);
}

KResult<void> PageWalStore::read_pilot() {
  auto pin = pool_->read_pin(0);
  if (!pin) return std::unexpected(pin.error());
  auto page = kernel::Page::verify(pin->page().bytes(), 0, false);
  if (!page) return std::unexpected(page.error());
  if (page->raw_kind() != static_cast<uint16_t>(kernel::PageKind::Meta) || page->entry_count() != 1) {
    return wal_refusal("pilot header shape");
  }
  auto meta = decode_checkpoint_record(page->slot(0));
  if (!meta) return std::unexpected(meta.error());
  uint32_t pages = pool_->page_count();
  if (meta->root < 2 || meta->root >= pages) return wal_refusal("pilot root extent");
  if (meta->free_head != 0 && (meta->free_head < 2 || meta->free_head >= pages)) {
    return wal_refusal("free head outside file");
  }
  root_ = meta->root;
  if (!shared_) return {};
  auto state = shared_->lock();
  state->free_head = meta->free_head;
  state->managed_bytes = meta->managed_bytes;
  if (uint64_t{state->working_extent} * kernel::PAGE_SIZE + state->append_position > state->managed_bytes) {
    return std::unexpected(KernelError::resource_limit("persisted page-WAL cap exceeded"));
  }
  return {};
}

KResult<void> PageWalStore::set_allowances(uint64_t data_bytes, uint64_t wal_bytes, uint64_t tracked_pages) {
  if (!shared_) return std::unexpected(KernelError::read_only());
  auto state = shared_->lock();
  if (data_bytes < uint64_t{state->working_extent} * kernel::PAGE_SIZE ||
      wal_bytes < state->append_position || tracked_pages < state->index.size()) {
    return std::unexpected(KernelError::resource_limit("existing extent exceeds the requested allowance"));
  }
  state->data_bytes_allowance = data_bytes;
  state->wal_bytes_allowance = wal_bytes;
  state->tracked_pages_allowance = tracked_pages;
  allowances_ = Allowances{data_bytes, wal_bytes, tracked_pages};
  return {};
}

KResult<void> PageWalStore::rollback() {
  if (!shared_) return std::unexpected(KernelError::read_only());
  for (auto& count : watched_writes_) ++count;
  ++primary_writes_;
  bool intact;
  {
    auto state = shared_->lock();
    intact = !poisoned_ && state->hint_current;
  }
  // Poisoned until it has succeeded, so that a rollback that unwinds partway
  // (memory running out) leaves a store the next one replays again.
  poisoned_ = true;
  auto r = intact ? abandon_transaction() : reload();
  // A rollback that succeeds is the way back from a failed write, sync or
  // commit: what the failure touched went with the pool and the log's tail.
  poisoned_ = !r;
  return r;
}

// The running transaction failed at the engine's level: the state of the
// last commit is still known exactly, so only what the transaction touched
// is undone: its dirty frames, the cached pages it logged (evicted, freed
// or taken from the free chain) and the log frames past the durable end.
KResult<void> PageWalStore::abandon_transaction() {
  std::vector<uint32_t> logged;
  uint32_t extent;
  bool wrote;
  {
    auto state = shared_->lock();
    for (const auto& [page_no, entry] : state->index) {
      if (entry.offset >= state->durable_end) logged.push_back(page_no);
    }
    if (!logged.empty()) abandon_transaction_pages(*shared_, *state);
    wrote = staged_start(*state) > state->durable_end;
    state->staged.clear();
    state->append_position = state->durable_end;
    state->working_extent = extent = state->published_extent;
    state->transaction_checksum = 0;
  }
  pool_->discard(logged, extent);
  dirty_ = false;
  reset_accelerators();
  // Frames it wrote carry the sequence the next transaction will write: one
  // left behind could pass for part of it.
  if (wrote) {
    if (auto r = cut_log_tail(*shared_); !r) return std::unexpected(r.error());
  }
  // The root, the free-chain head and the managed bytes come back from the
  // committed page 0.
  return read_pilot();
}

// The store may not match its last commit: replay the log again and start a
// new pool over it, as an open does.
KResult<void> PageWalStore::reload() {
  auto hint = shared_->hint_file();
  auto replayed = replay_wal(*shared_->data, *shared_->wal, std::nullopt, hint.get());
  if (!replayed) return std::unexpected(replayed.error());
  {
    auto state = shared_->lock();
    if (replayed->identity != state->identity || replayed->features != state->features) {
      return wal_refusal("rollback identity/features changed");
    }
    *state = std::move(*replayed);
  }
  auto pool = build_pool(shared_, config_.budget_bytes);
  if (!pool) return std::unexpected(pool.error());
  // The old pool's dirty frames belong to the abandoned transaction and are
  // dropped unwritten.
  pool_ = std::move(*pool);
  dirty_ = false;
  reset_accelerators();
  if (auto r = open_reader_table(*shared_, directory_, std::nullopt); !r) return r;
  if (auto r = read_pilot(); !r) return r;
  // The replay finds the commits the trail holds, unless one whose
  // publication in memory failed is among them: the snapshots of this
  // process then start again from what it found.
  {
    auto state = shared_->lock();
    if (shared_->trail.newest() != state->next_sequence - 1) {
      shared_->trail.restart(state->next_sequence - 1, state->published_extent, root_, state->index);
    }
  }
  if (!allowances_) return {};
  return set_allowances(allowances_->data_bytes, allowances_->wal_bytes, allowances_->tracked_pages);
}

void PageWalStore::reset_accelerators() {
  append_hint_ = {};
  tree_hints_ = {};
  leaf_cache_.clear();
}

kernel::BTree PageWalStore::tree(uint16_t tree_id, uint32_t root) {
  kernel::AppendHint* hint = tree_id == PRIMARY_TREE_ID ? &append_hint_ : &tree_hints_.hint_for(tree_id);
  return kernel::BTree(*pool_, root, tree_id, kernel::TreeAccel{hint, &append_counters_, &leaf_cache_});
}

KResult<void> PageWalStore::free_empty_tree(uint16_t tree_id, uint32_t root) {
  namespace page = kernel::tree_page;
  if (auto r = write_check(); !r) return r;
  uint64_t stamp = 0;
  {
    auto pin = kernel::read_checked(*pool_, root);
    if (!pin) return std::unexpected(pin.error());
    const uint8_t* b = pin->page().bytes().data();
    if (!page::is_leaf(b) || page::tree_id(b) != tree_id || page::count(b) != 0) {
      return wal_refusal("freeing a per-index tree root that is not an empty leaf");
    }
    stamp = pool_->is_frozen(root) ? page::stamp(b) : pool_->current_stamp();
  }
  if (auto r = pool_->retire_page(root, stamp); !r) {
    poisoned_ = true;
    return r;
  }
  tree_hints_.forget(tree_id);
  leaf_cache_.invalidate_tree(tree_id);
  return {};
}

KResult<std::optional<std::vector<uint8_t>>> PageWalStore::get(std::span<const uint8_t> key, bool remember) {
  if (poisoned_) return std::unexpected(KernelError::store_poisoned());
  return tree(PRIMARY_TREE_ID, root_).get(key, remember);
}

KResult<kernel::TreeCursor> PageWalStore::seek(std::span<const uint8_t> key) {
  if (poisoned_) return std::unexpected(KernelError::store_poisoned());
  return tree(PRIMARY_TREE_ID, root_).seek(key);
}

KResult<void> PageWalStore::write_check() {
  if (poisoned_) return std::unexpected(KernelError::store_poisoned());
  if (!shared_) return std::unexpected(KernelError::read_only());
  // A checkpoint waits for a clean store, so only the first write of a
  // transaction asks for one.
  if (!dirty_) {
    if (auto r = maybe_checkpoint(); !r) return r;
  }
  dirty_ = true;
  return {};
}

KResult<void> PageWalStore::put(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  if (auto r = write_check(); !r) return r;
  count_watched(key);
  auto handle = tree(PRIMARY_TREE_ID, root_);
  if (auto r = handle.insert(key, value); !r) {
    poisoned_ = true;
    return r;
  }
  root_ = handle.root();
  return {};
}

KResult<bool> PageWalStore::remove(std::span<const uint8_t> key) {
  if (auto r = write_check(); !r) return std::unexpected(r.error());
  auto handle = tree(PRIMARY_TREE_ID, root_);
  return remove_through(handle, key);
}

KResult<void> PageWalStore::remove_each(std::span<const std::span<const uint8_t>> keys) {
  if (auto r = write_check(); !r) return r;
  auto handle = tree(PRIMARY_TREE_ID, root_);
  for (const auto key : keys) {
    if (auto removed = remove_through(handle, key); !removed) return std::unexpected(removed.error());
  }
  return {};
}

KResult<bool> PageWalStore::remove_through(kernel::BTree& handle, std::span<const uint8_t> key) {
  count_watched(key);
  auto removed = handle.remove(key);
  if (!removed) {
    poisoned_ = true;
    return removed;
  }
  root_ = handle.root();
  return removed;
}

}  // namespace dravino::engine::store::pagewal

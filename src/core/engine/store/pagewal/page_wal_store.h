// PageWalStore: the writer's store over a database directory. Its B-trees
// live in the buffer pool over a WalPager; a commit logs every changed page
// and a commit frame, syncs the log and publishes the new state; a checkpoint
// folds the log into "data". Any failure in the middle of a tree write, a
// commit or a checkpoint poisons the store: it then refuses everything with
// StorePoisoned until it is reopened or rolled back.
//
// One thread at a time uses a store; the shared state's mutex only guards
// what snapshot pagers read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/store/pagewal/reader_table.h"
#include "core/engine/store/pagewal/store_config.h"
#include "core/engine/store/pagewal/wal_shared.h"
#include "core/kernel/btree.h"
#include "core/kernel/bulk.h"
#include "core/kernel/files.h"
#include "core/kernel/insert_accel.h"
#include "core/kernel/pool.h"

namespace dravino::engine::store::pagewal {

class SnapshotPager;

inline constexpr uint16_t PRIMARY_TREE_ID = 1;

// The allowances last installed with set_allowances.
struct Allowances {
  uint64_t data_bytes = UNBOUNDED;
  uint64_t wal_bytes = UNBOUNDED;
  uint64_t tracked_pages = UNBOUNDED;
};

class PageWalStore final : public kernel::BulkStore {
 public:
  // The writer's store over an opened shared state: a WalPager and a pool of
  // `config.budget_bytes`, compact leaf records as the features admit. The
  // store owns `writer_lock` and unlocks it when it ends. The pilot is not
  // read yet (read_pilot).
  static KResult<std::unique_ptr<PageWalStore>> open_writer(std::filesystem::path directory,
                                                            std::shared_ptr<WalShared> shared,
                                                            const StoreConfig& config,
                                                            kernel::File writer_lock);
  // A snapshot reader's store: a pool of `budget_bytes` over a SnapshotPager
  // of `shared`'s newest commit, and the pilot read. It has no shared state
  // of its own, so every write, commit, checkpoint and allowance is refused
  // with ReadOnly. It owns `slot` (if given) and releases it when it ends or
  // when the open fails. It holds a place in the shared state's snapshot
  // gate for its life, and at most eight such snapshots of one shared state
  // live at once (ResourceLimit "page-WAL permits at most eight snapshots").
  static KResult<std::unique_ptr<PageWalStore>> open_snapshot(std::shared_ptr<WalShared> shared,
                                                              std::filesystem::path directory,
                                                              uint64_t budget_bytes,
                                                              std::optional<ReaderSlot> slot);
  // A snapshot store over the writer's own shared state at its commit
  // `sequence` (or the trail's first commit after it), which follow() moves
  // on to later commits. It holds no slot and no place in the gate: whoever
  // reads through it enters the gate first (SnapshotGate) and moves it only
  // from inside.
  static KResult<std::unique_ptr<PageWalStore>> open_follower(std::shared_ptr<WalShared> shared,
                                                              std::filesystem::path directory,
                                                              uint64_t budget_bytes, uint64_t sequence);
  // Moves a follower to commit `sequence` (see CommitTrail::follow): the
  // pages those commits logged leave the pool, the root follows, the tree
  // accelerators are reset and each watched count moves as the writer's
  // did. What moved is the result.
  KResult<TrailMove> follow(uint64_t sequence);
  ~PageWalStore() override;
  PageWalStore(const PageWalStore&) = delete;
  PageWalStore& operator=(const PageWalStore&) = delete;

  // Checks page 0 as the pool presents it and installs its root, free head
  // and managed-byte allowance.
  KResult<void> read_pilot();

  // Makes the running transaction durable; nothing when it changed nothing.
  KResult<void> commit();
  // Folds the committed log into "data" and empties it. False (nothing
  // changed) while a snapshot reader holds the reader table or a slot.
  KResult<bool> checkpoint();
  // Before the first write of a transaction: checkpoints when the log has
  // reached its threshold or one more frame would pass the WAL allowance.
  KResult<void> maybe_checkpoint() override;
  bool checkpoint_threshold_reached();
  // Installs the byte allowances; refused when the store already exceeds one.
  KResult<void> set_allowances(uint64_t data_bytes, uint64_t wal_bytes, uint64_t tracked_pages);
  // Abandons the running transaction and returns to the last commit. After
  // a refused write only what the transaction touched is undone (its pages
  // and its log frames); after a failed tree write, commit or checkpoint the
  // log is replayed again and the pool rebuilt. Success clears the poisoned
  // mark, a failure sets it.
  KResult<void> rollback();

  // Before every tree write of a transaction, to any tree: StorePoisoned
  // for a poisoned store, ReadOnly without a writer; may checkpoint first
  // (maybe_checkpoint); marks the transaction dirty.
  KResult<void> write_check();

  // The primary tree (tree id 1). A get that `remember`s keeps its leaf's
  // range for a write of the key that follows (BTree::get).
  KResult<std::optional<std::vector<uint8_t>>> get(std::span<const uint8_t> key, bool remember = false);
  KResult<kernel::TreeCursor> seek(std::span<const uint8_t> key);
  KResult<void> put(std::span<const uint8_t> key, std::span<const uint8_t> value);
  KResult<bool> remove(std::span<const uint8_t> key);
  // remove of each key in turn, stopping at the first failure, with the
  // write check made once: the keys of one change (a row and its external
  // key) are taken out together.
  KResult<void> remove_each(std::span<const std::span<const uint8_t>> keys);

  // Watched keys, in groups: each group's count moves on every put and
  // delete of a primary tree key whose first byte the group watches, and
  // every count on every rollback, so that whoever keeps what it decoded
  // from those keys knows when it may be stale. A checkpoint changes no key
  // and leaves the counts alone.
  void watch_first_byte(uint8_t tag, size_t group) { watch_group_[tag] = static_cast<uint8_t>(group + 1); }
  uint64_t watched_writes(size_t group) const { return watched_writes_[group]; }
  // The same count over every primary tree key: what was read from the
  // primary tree reads the same while it stands still.
  uint64_t primary_writes() const { return primary_writes_; }

  // A handle on tree `tree_id` rooted at `root` with the store's accelerators
  // (the primary tree's own hint, a per-tree table entry for the others).
  kernel::BTree tree(uint16_t tree_id, uint32_t root);
  // Gives up the last page of a per-index tree that has been emptied key by
  // key: `root` must be an empty leaf of `tree_id` (CorruptWal "freeing a
  // per-index tree root that is not an empty leaf"; the page's own checks
  // report Corrupt). The page returns to the free chain at once, and the
  // tree's append hint and cached leaf ranges are forgotten.
  KResult<void> free_empty_tree(uint16_t tree_id, uint32_t root);

  bool poisoned() const override { return poisoned_; }
  void poison() override { poisoned_ = true; }
  bool writable() const override { return shared_ != nullptr; }
  void mark_dirty() override { dirty_ = true; }
  bool dirty() const { return dirty_; }
  kernel::BufferPool& pool() override { return *pool_; }
  kernel::LeafRangeCache& leaf_range_cache() override { return leaf_cache_; }
  uint32_t root() const { return root_; }
  void set_root(uint32_t root) { root_ = root; }
  WalShared* shared() const { return shared_.get(); }
  const std::shared_ptr<WalShared>& shared_state() const { return shared_; }
  const std::filesystem::path& directory() const { return directory_; }
  const std::optional<Allowances>& allowances() const { return allowances_; }
  // A snapshot reader's slot, once it holds one.
  std::optional<uint32_t> reader_slot() const {
    return reader_slot_ ? std::optional(reader_slot_->index) : std::nullopt;
  }
  // Gives a snapshot reader opened without a slot the one it claimed since.
  void assign_reader_slot(ReaderSlot slot) { reader_slot_ = std::move(slot); }

 private:
  PageWalStore(std::filesystem::path directory, std::shared_ptr<WalShared> shared,
               std::unique_ptr<kernel::BufferPool> pool, const StoreConfig& config, kernel::File writer_lock);

  // A snapshot store over `shared`'s trail at commit `sequence`, its pilot
  // not read yet.
  static KResult<std::unique_ptr<PageWalStore>> open_over_trail(std::shared_ptr<WalShared> shared,
                                                                std::filesystem::path directory,
                                                                uint64_t budget_bytes, uint64_t sequence);
  KResult<void> abandon_transaction();
  KResult<void> reload();
  // One key's remove through `handle`, a primary-tree handle, once the
  // write check passed: its watched counts move, a failure poisons the
  // store, and the root follows the tree.
  KResult<bool> remove_through(kernel::BTree& handle, std::span<const uint8_t> key);
  KResult<void> commit_transaction();
  KResult<void> log_commit(std::span<const kernel::PageWrite> pages);
  KResult<bool> run_checkpoint();
  void reset_accelerators();
  void count_watched(std::span<const uint8_t> key) {
    ++primary_writes_;
    if (key.empty()) return;
    if (const uint8_t group = watch_group_[key[0]]; group != 0) ++watched_writes_[group - 1];
  }

  std::filesystem::path directory_;
  std::shared_ptr<WalShared> shared_;
  std::unique_ptr<kernel::BufferPool> pool_;
  StoreConfig config_;
  kernel::AppendHint append_hint_;
  kernel::AppendHintTable tree_hints_;
  kernel::AppendCounters append_counters_;
  kernel::LeafRangeCache leaf_cache_;
  std::optional<Allowances> allowances_;
  // A commit's page images go to the log from the pool's own frames: only
  // the 32 bytes before each are built here, a chunk at a time, beside the
  // buffers that name them and the commit frame; the frames' CRCs are kept
  // until all are written. All are reused from commit to commit.
  std::vector<std::array<uint8_t, WalFrame::BODY>> commit_heads_;
  std::vector<std::span<const uint8_t>> commit_buffers_;
  std::vector<uint32_t> commit_crcs_;
  CommitFrame commit_frame_;
  // The reader-table files a checkpoint locks, named once; the files are
  // still opened afresh each time, so one deleted and created again counts.
  std::array<std::filesystem::path, READER_SLOTS + 1> reader_lock_paths_;
  // A checkpoint's logged frames (up to a bound) and the run it reads back
  // into, reused from checkpoint to checkpoint: they only grow, and every
  // byte a checkpoint looks at was read by that checkpoint.
  std::vector<uint8_t> checkpoint_frames_;
  std::vector<uint8_t> checkpoint_run_;
  kernel::File writer_lock_;
  std::optional<ReaderSlot> reader_slot_;
  // A snapshot's pager and its place on the trail; a fixed snapshot's place
  // in its shared state's snapshot gate; for a follower, the entries of its
  // last move and the pages they made stale.
  std::shared_ptr<SnapshotPager> snapshot_pager_;
  TrailPlace trail_place_;
  std::optional<SnapshotGate::Entry> snapshot_entry_;
  bool follows_ = false;
  IndexEntries trail_entries_;
  std::vector<uint32_t> follow_stale_;
  uint32_t root_ = 0;
  std::array<uint8_t, 256> watch_group_{};  // a first byte's group + 1; 0: unwatched
  WatchCounts watched_writes_{};
  uint64_t primary_writes_ = 0;
  bool poisoned_ = false;
  bool dirty_ = false;
};

}  // namespace dravino::engine::store::pagewal

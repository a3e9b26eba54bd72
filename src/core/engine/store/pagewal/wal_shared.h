// The shared page-WAL state: the data and log files, the WalState under the
// state mutex, the publication-hint file under the hint mutex (always taken
// after the state mutex), the trail of commits and the gate of the snapshots
// that read these files in this process, statistics and the sync mode.
// Shared by the store, its WalPager and any snapshot pagers built over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/store/pagewal/checkpoint_meta.h"
#include "core/engine/store/pagewal/commit_trail.h"
#include "core/engine/store/pagewal/snapshot_gate.h"
#include "core/engine/store/pagewal/store_config.h"
#include "core/engine/store/pagewal/wal_frame.h"
#include "core/kernel/pager.h"
#include "core/kernel/pool.h"

namespace dravino::engine::store::pagewal {

// The last commit that a sync of the log made durable, and the log's end
// after its commit frame. A power loss cannot take frames before that end
// from a transaction up to that sequence.
struct Acknowledgment {
  uint64_t sequence = 0;
  uint64_t wal_end = 0;
  bool operator==(const Acknowledgment&) const = default;
};

struct WalState {
  DatabaseId identity{};
  WalIndex index;                // newest frame of every logged page, running transaction included
  uint64_t append_position = 0;  // where the next frame goes
  uint64_t durable_end = 0;      // end of the last commit frame
  uint64_t next_sequence = 1;    // sequence of the running transaction
  uint64_t managed_bytes = UNBOUNDED;
  uint64_t features = FEATURE_COMPACT_RECORDS;
  uint64_t checkpoint_sequence = 0;
  Acknowledgment acknowledged;
  uint64_t data_bytes_allowance = UNBOUNDED;
  uint64_t wal_bytes_allowance = UNBOUNDED;
  uint64_t tracked_pages_allowance = UNBOUNDED;
  // The page images the running transaction logged, with their index
  // entries, in log order.
  std::vector<std::pair<uint32_t, WalIndexEntry>> transaction_pages;
  // The running transaction's last frames, taken in (indexed, counted and
  // in its checksum) but not yet written: they belong at the log's end,
  // from staged_start(), and reach the file together (see append_page_frame).
  std::vector<WalFrame> staged;
  uint32_t working_extent = 0;
  uint32_t published_extent = 0;
  uint32_t transaction_checksum = 0;
  uint32_t free_head = 0;
  bool hint_current = false;
  bool hint_begun = false;
};

struct WalCounters {
  std::atomic<uint64_t> frames_appended{0};
  std::atomic<uint64_t> commits{0};
  std::atomic<uint64_t> commit_syncs{0};
  std::atomic<uint64_t> unused{0};
  std::atomic<uint64_t> reader_table_syncs{0};
  std::atomic<uint64_t> checkpoints{0};
  std::atomic<uint64_t> checkpoint_pages{0};
  std::atomic<uint64_t> checkpoint_data_syncs{0};
  std::atomic<uint64_t> checkpoint_meta_syncs{0};
  std::atomic<uint64_t> bytes_appended{0};
  std::atomic<uint64_t> checkpoint_bytes{0};
  std::atomic<uint64_t> full_syncs{0};
  std::atomic<uint64_t> data_syncs{0};
  std::atomic<uint64_t> max_transaction_frames{0};
};

class WalShared {
 public:
  // The trail starts with the state's committed index.
  WalShared(std::shared_ptr<kernel::Pager> data, std::shared_ptr<kernel::Pager> wal, WalState state,
            SyncMode sync);

  const std::shared_ptr<kernel::Pager> data;
  const std::shared_ptr<kernel::Pager> wal;
  // The commits since the log was last emptied, as readers of this process
  // follow them.
  CommitTrail trail;
  // The snapshots of this process reading these files now.
  SnapshotGate snapshots;

  // The WalState, reachable only with the state mutex held.
  class Locked {
   public:
    explicit Locked(WalShared& shared) : lock_(shared.state_mutex_), state_(shared.state_) {}
    WalState* operator->() { return &state_; }
    WalState& operator*() { return state_; }

   private:
    std::unique_lock<std::mutex> lock_;
    WalState& state_;
  };
  Locked lock() { return Locked(*this); }

  // The installed hint file, read under the hint mutex.
  std::shared_ptr<kernel::Pager> hint_file();
  void set_hint_file(std::shared_ptr<kernel::Pager> file);

  WalCounters counters;
  const SyncMode sync;

 private:
  std::mutex state_mutex_;
  WalState state_;
  std::mutex hint_mutex_;
  std::shared_ptr<kernel::Pager> hint_file_;
};

// Syncs `pager` by the mode: Full -> sync_all, Normal -> sync_data, Off -> no
// call. A successful sync raises the matching counter; an error counts nothing.
KResult<void> sync_by_mode(SyncMode mode, kernel::Pager& pager, WalCounters& counters);

// Cuts the log file back to the durable end, taking the frames an abandoned
// transaction wrote past it, and then syncs it by the mode. Takes the state
// mutex.
KResult<void> cut_log_tail(WalShared& shared);

// Forgets the running transaction's page images: the index goes back to the
// last commit's. The caller holds the state mutex.
void abandon_transaction_pages(WalShared& shared, WalState& state);

// The allowance checks of `count` more frames at the append position, each
// in turn: the 16 MiB cap and managed bytes, then the WAL-bytes allowance.
KResult<void> check_append_room(const WalState& state, size_t count);

// Takes in a commit's frames just written at the append position and moves
// the position past them: each page image's index entry (the image of
// `pages[i]`, with stored CRC `crcs[i]`) is pointed at its frame and the
// images counted, then the commit frame. The caller holds the state mutex.
void record_appended_commit(WalShared& shared, WalState& state, std::span<const kernel::PageWrite> pages,
                            std::span<const uint32_t> crcs);

// The most frames a transaction keeps staged: a pass that frees or evicts
// page after page writes them this many to a call instead of one.
inline constexpr size_t STAGED_FRAMES = 64;

// Where the staged frames belong in the log.
inline uint64_t staged_start(const WalState& state) {
  return state.append_position - state.staged.size() * FRAME_SIZE;
}

// Appends one page image or free-chain frame of the running transaction:
// after check_append_room it is staged, and taken in as if written (its
// index entry names its place in the log, the counters and the transaction
// checksum take it). The staged frames are written first when they already
// number STAGED_FRAMES.
// The caller holds the state mutex. A failed check or write leaves the
// frame out and the state as it was.
KResult<void> append_page_frame(WalShared& shared, WalState& state, const WalFrame& frame);

// Writes the staged frames where they belong, in one call, and forgets
// them; a failed write keeps them staged, to be written again whole. Every
// write and read of the log past the staged start comes after it: the
// commit's frames, and a read of a page whose newest image is staged.
KResult<void> write_staged_frames(WalShared& shared, WalState& state);

}  // namespace dravino::engine::store::pagewal

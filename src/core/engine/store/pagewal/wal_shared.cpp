/*
 * Takes page-image frames of the running transaction into memory first and writes them to the log
 * in batches. A new frame passes the allowance checks, joins the staged list, and is indexed and
 * counted at once, so state->append_position runs ahead of the file by the staged frames. A
 * commit's own frames are recorded only after they are written, and an abandoned transaction is
 * undone by restoring the committed index and cutting the file back to the durable end. The
 * functions that take a WalState& expect the state mutex to be held already.
 */
#include "core/engine/store/pagewal/wal_shared.h"

#include <vector>

#include "core/kernel/fault.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

WalShared::WalShared(std::shared_ptr<kernel::Pager> data, std::shared_ptr<kernel::Pager> wal, WalState state,
                     SyncMode sync)
    : data(std::move(data)), wal(std::move(wal)), sync(sync), state_(std::move(state)) {
  // Reads state_ because the parameter has been moved from. The sequence before next_sequence is
  // the last committed one, so a new state with next_sequence 1 starts the trail at 0.
  trail.restart(state_.next_sequence - 1, state_.published_extent, 0, state_.index);
}

std::shared_ptr<kernel::Pager> WalShared::hint_file() {
  std::lock_guard lock(hint_mutex_);
  return hint_file_;
}

void WalShared::set_hint_file(std::shared_ptr<kernel::Pager> file) {
  std::lock_guard lock(hint_mutex_);
  hint_file_ = std::move(file);
}

KResult<void> sync_by_mode(SyncMode mode, kernel::Pager& pager, WalCounters& counters) {
  switch (mode) {
    case SyncMode::Full:
      if (auto r = pager.sync_all(); !r) return r;
      counters.full_syncs.fetch_add(1);
      return {};
    case SyncMode::Normal:
      if (auto r = pager.sync_data(); !r) return r;
      counters.data_syncs.fetch_add(1);
      return {};
    case SyncMode::Off: return {};
  }
  return {};
}

KResult<void> cut_log_tail(WalShared& shared) {
  {
    // The lock covers only the cut; the inner scope ends before the sync, so other threads need
    // not wait on the disk for the mutex.
    auto state = shared.lock();
    if (auto r = shared.wal->set_len(state->durable_end); !r) return r;
  }
  return sync_by_mode(shared.sync, *shared.wal, shared.counters);
}

KResult<void> check_append_room(const WalState& state, size_t count) {
  uint64_t extent_bytes = uint64_t{state.working_extent} * kernel::PAGE_SIZE;
  uint64_t end = state.append_position;
  for (size_t i = 0; i < count; ++i) {
    // Keeps the addition below from wrapping, which would let a huge position pass the limits.
    if (end > UINT64_MAX - FRAME_SIZE) return std::unexpected(KernelError::too_large());
    end += FRAME_SIZE;
    // The data extent and the log share managed_bytes, so both are summed. A frame ending exactly
    // on a limit still fits.
    if (end > WAL_CAP || extent_bytes + end > state.managed_bytes) {
      return std::unexpected(KernelError::resource_limit("page-WAL managed-byte allowance"));
    }
    if (end > state.wal_bytes_allowance) {
      return std::unexpected(KernelError::resource_limit("page-WAL wal_bytes allowance"));
    }
  }
  return {};
}

namespace {

// Enters the page image appended at the append position into the index and
// the transaction's pages, and moves the position past it.
void index_appended_image(WalState& state, uint32_t page_no, uint32_t crc) {
  // The index keeps offsets in 32 bits; the cap makes the cast below lossless.
  kernel::check(state.append_position < WAL_CAP, "assertion failed: offset < WAL_CAP");
  const WalIndexEntry entry{static_cast<uint32_t>(state.append_position), crc};
  state.index[page_no] = entry;
  state.transaction_pages.emplace_back(page_no, entry);
  state.append_position += FRAME_SIZE;
}

// Writes frames back to back from `offset` of the log, in one call.
KResult<void> write_frames(kernel::Pager& wal, std::span<const WalFrame> frames, uint64_t offset) {
  if (frames.size() == 1) return wal.write_all_at(frames.front().bytes(), offset);
  std::vector<std::span<const uint8_t>> buffers;
  buffers.reserve(frames.size());
  for (const WalFrame& f : frames) buffers.emplace_back(f.bytes());
  return wal.write_all_at_gathered(buffers, offset);
}

}  // namespace

void record_appended_commit(WalShared& shared, WalState& state, std::span<const kernel::PageWrite> pages,
                            std::span<const uint32_t> crcs) {
  kernel::check(crcs.size() >= pages.size(), "a commit's page images each have a CRC");
  for (size_t i = 0; i < pages.size(); ++i) index_appended_image(state, pages[i].page_no, crcs[i]);
  // The commit frame takes space but has no index entry: three pages move the position by four
  // frames, and count as three images but four frames of bytes.
  state.append_position += FRAME_SIZE;
  shared.counters.frames_appended.fetch_add(pages.size());
  shared.counters.bytes_appended.fetch_add((pages.size() + 1) * FRAME_SIZE);
}

KResult<void> write_staged_frames(WalShared& shared, WalState& state) {
  if (state.staged.empty()) return {};
  // The start is derived from the append position, so three staged frames go three frames before
  // it.
  if (auto r = write_frames(*shared.wal, state.staged, staged_start(state)); !r) return r;
  state.staged.clear();
  return {};
}

void abandon_transaction_pages(WalShared& shared, WalState& state) {
  state.transaction_pages.clear();
  state.index = shared.trail.index();
}

KResult<void> append_page_frame(WalShared& shared, WalState& state, const WalFrame& frame) {
  if (auto r = check_append_room(state, 1); !r) return r;
  // The 65th frame first sends out the 64 waiting ones and is then staged alone. A failure here
  // returns before this frame has touched the state.
  if (state.staged.size() == STAGED_FRAMES) {
    if (auto r = write_staged_frames(shared, state); !r) return r;
  }
  if (state.staged.capacity() == 0) state.staged.reserve(STAGED_FRAMES);
  // The push and the position's advance in the next call belong together, since staged_start()
  // subtracts one from the other.
  state.staged.push_back(frame);
  index_appended_image(state, frame.page_no(), frame.stored_crc());
  shared.counters.frames_appended.fetch_add(1);
  shared.counters.bytes_appended.fetch_add(FRAME_SIZE);
  state.transaction_checksum = extend_transaction_checksum(state.transaction_checksum, frame);
  return {};
}

}  // namespace dravino::engine::store::pagewal

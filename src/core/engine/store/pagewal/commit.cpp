// The commit and the automatic checkpoint rule of PageWalStore.
#include <algorithm>

#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/engine/store/pagewal/publication_hint.h"
#include "core/engine/store/pagewal/wal_pager.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

namespace {
constexpr uint64_t CHECKPOINT_CAP = 4 * 1024 * 1024;
// The frames a commit builds before writing them.
constexpr size_t COMMIT_CHUNK = 64;
}

KResult<void> PageWalStore::commit() {
  if (poisoned_) return std::unexpected(KernelError::store_poisoned());
  if (!shared_) return std::unexpected(KernelError::read_only());
  if (!dirty_) {
    auto state = shared_->lock();
    if (state->append_position == state->durable_end && state->hint_current) return {};
  }
  auto r = commit_transaction();
  if (!r) poisoned_ = true;
  return r;
}

KResult<void> PageWalStore::commit_transaction() {
  CheckpointMeta meta;
  {
    auto state = shared_->lock();
    meta = CheckpointMeta{state->identity, state->managed_bytes, state->next_sequence, state->features,
                          root_,           state->free_head};
  }
  {
    auto pin = pool_->get_mut(0);
    if (!pin) return std::unexpected(pin.error());
    lay_out_checkpoint_metadata(pin->page().bytes(), meta, 0);
  }
  if (auto r = pool_->flush_all([this](auto pages) { return log_commit(pages); }); !r) return r;
  pool_->clear();
  dirty_ = false;
  if (checkpoint_threshold_reached()) {
    if (auto done = run_checkpoint(); !done) return std::unexpected(done.error());
  }
  return {};
}

// The transaction's remaining pages and its commit frame go to the log back
// to back after its staged frames, COMMIT_CHUNK frames to a write; a page
// image is written from the pool's frame between the 32 bytes built before
// it and the identity after it, so no page is copied on its way, and a large
// transaction costs no buffer of its own size. The state mutex is held from
// there until the publication. Every frame is admitted before the first is
// written, and the state takes them in only once all are.
KResult<void> PageWalStore::log_commit(std::span<const kernel::PageWrite> pages) {
  auto state = shared_->lock();
  for (const kernel::PageWrite& page : pages) {
    if (auto r = admit_sealed_page(*state, page.page_no, page.bytes); !r) return r;
  }
  if (state->next_sequence == UINT64_MAX) return std::unexpected(KernelError::too_large());
  const size_t total = pages.size() + 1;
  if (auto r = check_append_room(*state, total); !r) return r;
  if (auto r = write_staged_frames(*shared_, *state); !r) return r;
  const size_t chunk = std::min(total, COMMIT_CHUNK);
  if (commit_heads_.size() < chunk) commit_heads_.resize(chunk);
  std::vector<uint32_t>& crcs = commit_crcs_;
  crcs.clear();
  const DatabaseId& identity = state->identity;
  const uint32_t identity_crc = WalFrame::identity_crc(identity);
  uint32_t checksum = state->transaction_checksum;
  uint64_t offset = state->append_position;
  for (size_t first = 0; first < total; first += chunk) {
    const size_t count = std::min(chunk, total - first);
    commit_buffers_.clear();
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
      if (first + i < pages.size()) {
        const kernel::PageWrite& page = pages[first + i];
        const uint32_t crc = WalFrame::lay_page_image_head(commit_heads_[i], page.page_no, state->next_sequence,
                                                           page.bytes, identity_crc);
        checksum = extend_transaction_checksum(checksum, crc);
        crcs.push_back(crc);
        commit_buffers_.insert(commit_buffers_.end(), {commit_heads_[i], page.bytes, identity});
      } else {
        commit_frame_.set(state->next_sequence, state->working_extent, checksum, identity);
        crcs.push_back(commit_frame_.stored_crc());
        commit_buffers_.push_back(commit_frame_.bytes());
      }
      bytes += FRAME_SIZE;
    }
    if (auto r = shared_->wal->write_all_at_gathered(commit_buffers_, offset); !r) return r;
    offset += bytes;
  }
  record_appended_commit(*shared_, *state, pages, crcs);
  state->transaction_checksum = checksum;
  auto& counters = shared_->counters;
  counters.commits.fetch_add(1);
  uint64_t logged = (state->append_position - state->durable_end) / FRAME_SIZE;
  uint64_t most = counters.max_transaction_frames.load();
  while (logged > most && !counters.max_transaction_frames.compare_exchange_weak(most, logged)) {
  }
  if (shared_->sync != SyncMode::Off) {
    if (auto r = sync_by_mode(shared_->sync, *shared_->wal, counters); !r) return r;
    counters.commit_syncs.fetch_add(1);
    state->acknowledged = {state->next_sequence, state->append_position};
  }
  auto hint = write_publication_hint(*shared_, *state, state->next_sequence,
                                     static_cast<uint32_t>(state->append_position));
  // Once the hint's first copy names this commit, readers may open it: the
  // in-memory state follows even when the second copy failed.
  if (state->hint_begun) {
    shared_->trail.append(state->next_sequence, state->working_extent, root_, state->transaction_pages,
                          watched_writes_);
    state->transaction_pages.clear();
    state->published_extent = state->working_extent;
    state->durable_end = state->append_position;
    state->next_sequence += 1;
    state->transaction_checksum = 0;
  }
  return hint;
}

bool PageWalStore::checkpoint_threshold_reached() {
  auto state = shared_->lock();
  uint64_t extent_bytes = uint64_t{state->working_extent} * kernel::PAGE_SIZE;
  uint64_t room = state->managed_bytes >= extent_bytes ? state->managed_bytes - extent_bytes : 0;
  uint64_t threshold = std::max<uint64_t>(std::min(room / 2, state->wal_bytes_allowance / 2), FRAME_SIZE);
  threshold = std::min(threshold, CHECKPOINT_CAP);
  return state->append_position >= threshold;
}

KResult<void> PageWalStore::maybe_checkpoint() {
  if (dirty_ || !shared_) return {};
  bool reached = checkpoint_threshold_reached();
  bool run;
  {
    auto state = shared_->lock();
    uint64_t next_end =
        state->append_position > UINT64_MAX - FRAME_SIZE ? UINT64_MAX : state->append_position + FRAME_SIZE;
    run = (reached || next_end > state->wal_bytes_allowance) && state->append_position == state->durable_end;
  }
  if (!run) return {};
  auto done = run_checkpoint();
  if (!done) {
    poisoned_ = true;
    return std::unexpected(done.error());
  }
  return {};
}

}  // namespace dravino::engine::store::pagewal

#include "core/engine/store/pagewal/wal_shared.h"

#include "core/kernel/crc32c.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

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

KResult<void> append_frame(WalShared& shared, WalState& state, const WalFrame& frame) {
  if (state.append_position > UINT64_MAX - FRAME_SIZE) return std::unexpected(KernelError::too_large());
  uint64_t end = state.append_position + FRAME_SIZE;
  uint64_t extent_bytes = uint64_t{state.working_extent} * kernel::PAGE_SIZE;
  if (end > WAL_CAP || extent_bytes + end > state.managed_bytes) {
    return std::unexpected(KernelError::resource_limit("page-WAL managed-byte allowance"));
  }
  if (end > state.wal_bytes_allowance) {
    return std::unexpected(KernelError::resource_limit("page-WAL wal_bytes allowance"));
  }
  if (auto r = shared.wal->write_all_at(frame.bytes(), state.append_position); !r) return r;
  state.append_position = end;
  shared.counters.bytes_appended.fetch_add(FRAME_SIZE);
  return {};
}

KResult<void> append_page_frame(WalShared& shared, WalState& state, const WalFrame& frame) {
  uint64_t offset = state.append_position;
  if (auto r = append_frame(shared, state, frame); !r) return r;
  shared.counters.frames_appended.fetch_add(1);
  state.transaction_checksum = kernel::crc32c::extend(state.transaction_checksum, frame.bytes());
  state.index[frame.page_no()] = check_wal_offset(offset, frame);
  return {};
}

}  // namespace dravino::engine::store::pagewal

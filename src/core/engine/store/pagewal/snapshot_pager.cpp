#include "core/engine/store/pagewal/snapshot_pager.h"

#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/fault.h"

namespace dravino::engine::store::pagewal {

SnapshotPager::SnapshotPager(std::shared_ptr<WalShared> shared, std::shared_ptr<const WalIndex> published_index,
                             uint32_t published_extent)
    : data_(shared->data),
      wal_(shared->wal),
      published_index_(std::move(published_index)),
      active_snapshots_(shared->active_snapshots),
      shared_(std::move(shared)),
      published_extent_(published_extent) {}

SnapshotPager::~SnapshotPager() { active_snapshots_->fetch_sub(1); }

KResult<void> SnapshotPager::release_page(uint32_t) {
  kernel::fault("a snapshot pager keeps no free pages to release");
}

KResult<void> SnapshotPager::read_exact_at(std::span<uint8_t> buffer, uint64_t offset) {
  if (offset % kernel::PAGE_SIZE != 0 || buffer.size() % kernel::PAGE_SIZE != 0) {
    return wal_refusal("unaligned snapshot read");
  }
  // The published index never changes, so no lock is taken.
  uint64_t page_no = offset / kernel::PAGE_SIZE;
  for (size_t done = 0; done < buffer.size(); done += kernel::PAGE_SIZE, ++page_no) {
    if (page_no >= published_extent_) return wal_refusal("snapshot page extent");
    kernel::MutPageBytes page(buffer.data() + done, kernel::PAGE_SIZE);
    if (auto r = read_page_via_wal(*data_, *wal_, *published_index_, static_cast<uint32_t>(page_no), page); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace dravino::engine::store::pagewal

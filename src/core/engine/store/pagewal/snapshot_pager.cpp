/*
 * Serves page reads for one snapshot from the log or the data file through an index and an extent,
 * which follow moves on together to a later commit.
 */
#include "core/engine/store/pagewal/snapshot_pager.h"

#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/fault.h"

namespace dravino::engine::store::pagewal {

SnapshotPager::SnapshotPager(std::shared_ptr<WalShared> shared, WalIndex index, uint32_t extent)
    : shared_(std::move(shared)), index_(std::move(index)), extent_(extent) {}

void SnapshotPager::follow(const TrailMove& move, const IndexEntries& entries) {
  if (move.restarted) index_.clear();
  for (const auto& [page_no, entry] : entries) index_[page_no] = entry;
  extent_ = move.extent;
}

// Never reached in proper use, since take_free_page hands out nothing that could be given back.
KResult<void> SnapshotPager::release_page(uint32_t) {
  kernel::fault("a snapshot pager keeps no free pages to release");
}

KResult<void> SnapshotPager::read_exact_at(std::span<uint8_t> buffer, uint64_t offset) {
  if (offset % kernel::PAGE_SIZE != 0 || buffer.size() % kernel::PAGE_SIZE != 0) {
    return wal_refusal("unaligned snapshot read");
  }
  // The index changes only between reads, so no lock is taken.
  uint64_t page_no = offset / kernel::PAGE_SIZE;
  // Each page is checked as it comes: with an extent of 5, a two-page read at page 4 fills the
  // first half of the buffer and then fails on page 5.
  for (size_t done = 0; done < buffer.size(); done += kernel::PAGE_SIZE, ++page_no) {
    if (page_no >= extent_) return wal_refusal("snapshot page extent");
    kernel::MutPageBytes page(buffer.data() + done, kernel::PAGE_SIZE);
    if (auto r = read_page_via_wal(*shared_->data, *shared_->wal, index_, static_cast<uint32_t>(page_no), page); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace dravino::engine::store::pagewal

// SnapshotPager: the read-only page file under a snapshot reader's pool. Each
// page reads as the log frame that held its committed image at the snapshot,
// else from "data", within the extent the snapshot covers; every write, sync
// or resize is refused with ReadOnly. It counts itself among its shared
// state's live snapshots for as long as it exists.
#pragma once

#include <atomic>
#include <memory>

#include "core/engine/store/pagewal/wal_shared.h"
#include "core/kernel/pager.h"

namespace dravino::engine::store::pagewal {

class SnapshotPager final : public kernel::Pager {
 public:
  // The caller has already counted this pager in `shared`'s live snapshots;
  // the pager gives the count back when it ends.
  SnapshotPager(std::shared_ptr<WalShared> shared, std::shared_ptr<const WalIndex> published_index,
                uint32_t published_extent);
  ~SnapshotPager() override;
  SnapshotPager(const SnapshotPager&) = delete;
  SnapshotPager& operator=(const SnapshotPager&) = delete;

  bool manages_free_pages() const override { return false; }
  KResult<std::optional<uint32_t>> take_free_page() override { return std::nullopt; }
  KResult<void> release_page(uint32_t page_no) override;
  const kernel::IoCounters* io_counters() const override { return nullptr; }
  // Whole pages only ("unaligned snapshot read"), each below the extent
  // ("snapshot page extent"); both CorruptWal at offset 0.
  KResult<void> read_exact_at(std::span<uint8_t> buffer, uint64_t offset) override;
  KResult<void> write_all_at(std::span<const uint8_t>, uint64_t) override { return read_only(); }
  KResult<void> sync_data() override { return read_only(); }
  KResult<void> sync_all() override { return read_only(); }
  std::string_view barrier_name() const override { return "read only"; }
  KResult<void> sync_directory() override { return read_only(); }
  KResult<uint64_t> len() override { return uint64_t{published_extent_} * kernel::PAGE_SIZE; }
  KResult<void> set_len(uint64_t) override { return read_only(); }

 private:
  static std::unexpected<kernel::KernelError> read_only() {
    return std::unexpected(kernel::KernelError::read_only());
  }

  std::shared_ptr<kernel::Pager> data_;
  std::shared_ptr<kernel::Pager> wal_;
  std::shared_ptr<const WalIndex> published_index_;
  std::shared_ptr<std::atomic<uint64_t>> active_snapshots_;
  std::shared_ptr<WalShared> shared_;
  uint32_t published_extent_;
};

}  // namespace dravino::engine::store::pagewal

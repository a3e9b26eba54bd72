// SnapshotPager: the read-only page file under a snapshot reader's pool. Each
// page reads as the log frame that held its committed image at the snapshot,
// else from "data", within the extent the snapshot covers; every write, sync
// or resize is refused with ReadOnly. Whoever reads through it holds a place
// in its shared state's snapshot gate meanwhile (SnapshotGate), which keeps
// a checkpoint from folding the log under it.
//
// A snapshot of the writer's own state may be moved to a later commit
// (follow) between reads: it takes in only the entries the trail holds for
// the commits between.
#pragma once

#include <memory>

#include "core/engine/store/pagewal/wal_shared.h"
#include "core/kernel/pager.h"

namespace dravino::engine::store::pagewal {

class SnapshotPager final : public kernel::Pager {
 public:
  // The snapshot of `index` (the newest frame of each logged page) and
  // `extent` pages.
  SnapshotPager(std::shared_ptr<WalShared> shared, WalIndex index, uint32_t extent);
  SnapshotPager(const SnapshotPager&) = delete;
  SnapshotPager& operator=(const SnapshotPager&) = delete;

  // Takes in a move along the trail: a restart empties the index first,
  // then each entry replaces its page's frame, and the extent becomes the
  // move's. No read may run meanwhile.
  void follow(const TrailMove& move, const IndexEntries& entries);
  WalShared& shared() const { return *shared_; }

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
  KResult<uint64_t> len() override { return uint64_t{extent_} * kernel::PAGE_SIZE; }
  KResult<void> set_len(uint64_t) override { return read_only(); }

 private:
  static std::unexpected<kernel::KernelError> read_only() {
    return std::unexpected(kernel::KernelError::read_only());
  }

  std::shared_ptr<WalShared> shared_;
  WalIndex index_;
  uint32_t extent_;
};

}  // namespace dravino::engine::store::pagewal

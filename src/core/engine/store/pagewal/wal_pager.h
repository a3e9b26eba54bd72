// WalPager: the virtual page file of the writer. Each page reads as its
// newest logged image or else from the data file; every page write appends a
// page-image frame to the log, under the store's allowances. It also keeps the
// persistent free-page chain, linked through the pages themselves:
//   free page:  kind 0, tree id 0, one 4-byte slot holding the next free page
//               (u32 little-endian, 0 at the end), stamp 1
//   taken page: kind 0, tree id 0, one slot holding the 5 bytes "taken",
//               logged when a free page is handed out
// Durability is never asked of this pager: the commit and the checkpoint sync
// the files themselves.
#pragma once

#include <memory>

#include "core/engine/store/pagewal/wal_shared.h"
#include "core/kernel/pager.h"

namespace dravino::engine::store::pagewal {

class WalPager final : public kernel::Pager {
 public:
  explicit WalPager(std::shared_ptr<WalShared> shared) : shared_(std::move(shared)) {}

  bool manages_free_pages() const override { return true; }
  KResult<std::optional<uint32_t>> take_free_page() override;
  KResult<void> release_page(uint32_t page_no) override;
  const kernel::IoCounters* io_counters() const override { return nullptr; }
  KResult<void> read_exact_at(std::span<uint8_t> buffer, uint64_t offset) override;
  KResult<void> write_all_at(std::span<const uint8_t> buffer, uint64_t offset) override;
  KResult<void> sync_data() override;
  KResult<void> sync_all() override;
  std::string_view barrier_name() const override { return shared_->wal->barrier_name(); }
  KResult<void> sync_directory() override { return shared_->data->sync_directory(); }
  KResult<uint64_t> len() override;
  KResult<void> set_len(uint64_t length) override;

  const std::shared_ptr<WalShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<WalShared> shared_;
};

// What a page image passes before it is logged: it verifies as kernel page
// `page_no` with its checksum, it fits the tracked-pages allowance, and the
// working extent is raised to cover it within the data-bytes allowance (the
// raise stays even when the append then fails). The caller holds the state
// mutex.
KResult<void> admit_page_image(WalState& state, uint32_t page_no, kernel::PageBytes image);
// The same for a page the pool has just sealed for this commit (a page
// BufferPool::flush_all hands its writer): its checksum was computed over
// these very frame bytes with nothing written to them since, so computing it
// again could find no difference; every other check is made.
KResult<void> admit_sealed_page(WalState& state, uint32_t page_no, kernel::PageBytes image);

// Makes `out` the page-image frame of `image`, a page admitted above, in the
// running transaction.
void write_page_image_frame(const WalState& state, uint32_t page_no, kernel::PageBytes image, WalFrame& out);

}  // namespace dravino::engine::store::pagewal

// A Pager that passes every call to a real file until told to fail: the
// next chosen write fails (after writing nothing, or a prefix of the buffer),
// is silently dropped, or the next sync fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/kernel/pager.h"

namespace dravino::testing {

class FaultPager final : public kernel::Pager {
 public:
  enum class WriteFault { Fail, Short, Drop };

  explicit FaultPager(std::shared_ptr<kernel::Pager> inner) : inner_(std::move(inner)) {}

  // After `skip` more writes succeed, the next one suffers `fault`; a short
  // write stores `prefix` bytes before failing.
  void fault_write(uint64_t skip, WriteFault fault = WriteFault::Fail, size_t prefix = 0) {
    write_fault_ = Armed{skip, fault, prefix};
  }
  // After `skip` more syncs succeed, the next one fails.
  void fault_sync(uint64_t skip) { sync_fault_ = skip; }
  void disarm() {
    write_fault_.reset();
    sync_fault_.reset();
  }
  bool fired() const { return fired_; }

  bool manages_free_pages() const override { return false; }
  kernel::KResult<std::optional<uint32_t>> take_free_page() override { return std::nullopt; }
  kernel::KResult<void> release_page(uint32_t page_no) override { return inner_->release_page(page_no); }
  const kernel::IoCounters* io_counters() const override { return inner_->io_counters(); }
  kernel::KResult<void> read_exact_at(std::span<uint8_t> buffer, uint64_t offset) override {
    return inner_->read_exact_at(buffer, offset);
  }
  kernel::KResult<void> write_all_at(std::span<const uint8_t> buffer, uint64_t offset) override;
  kernel::KResult<void> sync_data() override;
  kernel::KResult<void> sync_all() override;
  std::string_view barrier_name() const override { return inner_->barrier_name(); }
  kernel::KResult<void> sync_directory() override { return inner_->sync_directory(); }
  kernel::KResult<uint64_t> len() override { return inner_->len(); }
  kernel::KResult<void> set_len(uint64_t length) override { return inner_->set_len(length); }

 private:
  struct Armed {
    uint64_t skip;
    WriteFault fault;
    size_t prefix;
  };
  kernel::KResult<void> sync(bool all);

  std::shared_ptr<kernel::Pager> inner_;
  std::optional<Armed> write_fault_;
  std::optional<uint64_t> sync_fault_;
  bool fired_ = false;
};

}  // namespace dravino::testing

/*
 * Injects write and sync faults in front of a real pager; each armed fault fires once, then calls
 * pass through again.
 */
#include "support/fault_pager.h"

#include <cerrno>

namespace dravino::testing {

kernel::KResult<void> FaultPager::write_all_at(std::span<const uint8_t> buffer, uint64_t offset) {
  // skip is tested before it is lowered: with 2, two writes pass and the third meets the fault.
  if (!write_fault_ || write_fault_->skip-- > 0) return inner_->write_all_at(buffer, offset);
  Armed armed = *write_fault_;
  write_fault_.reset();
  fired_ = true;
  switch (armed.fault) {
    // A dropped write reports success though nothing reached the inner pager.
    case WriteFault::Drop: return {};
    case WriteFault::Short:
      if (auto r = inner_->write_all_at(buffer.first(std::min(armed.prefix, buffer.size())), offset); !r) {
        return r;
      }
      [[fallthrough]];
    case WriteFault::Fail: break;
  }
  return std::unexpected(kernel::KernelError::os(EIO));
}

kernel::KResult<void> FaultPager::sync(bool all) {
  if (sync_fault_ && (*sync_fault_)-- == 0) {
    sync_fault_.reset();
    fired_ = true;
    return std::unexpected(kernel::KernelError::os(EIO));
  }
  return all ? inner_->sync_all() : inner_->sync_data();
}

kernel::KResult<void> FaultPager::sync_data() { return sync(false); }
kernel::KResult<void> FaultPager::sync_all() { return sync(true); }

}  // namespace dravino::testing

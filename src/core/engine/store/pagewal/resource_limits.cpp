/*
 * Checks resource limits in a fixed order, so the message names the first rule broken: basic
 * ranges, then the sum of all byte allowances, then the tighter page-WAL bounds.
 */
#include "core/engine/store/pagewal/resource_limits.h"

namespace dravino::engine::store::pagewal {

namespace {

bool add_overflows(uint64_t& sum, uint64_t term) {
  // Compares before adding because unsigned addition would wrap silently; on overflow the sum
  // stays unchanged.
  if (sum > UINT64_MAX - term) return true;
  sum += term;
  return false;
}

}  // namespace

kernel::KResult<kernel::ResourceLimits> validate_resource_limits(const kernel::ResourceLimits& l) {
  auto refuse = [](std::string_view why) {
    return std::unexpected(kernel::KernelError::resource_limit(why));
  };
  constexpr uint64_t max_data = (uint64_t{1} << 44) - 4096;
  bool valid = l.data_bytes % 4096 == 0 && l.data_bytes >= 12288 && l.data_bytes <= max_data &&
               l.wal_bytes >= 4096 && l.tracked_pages >= 1 && l.readers >= 1 && l.readers <= 4096 &&
               l.wal_reserve >= 1 && l.wal_bytes >= uint64_t{l.wal_reserve} + 4096;
  if (!valid) return refuse("invalid resource limits");
  uint64_t sum = l.data_bytes;
  for (uint64_t term : {l.wal_bytes, 48 * uint64_t{l.tracked_pages}, uint64_t{56}, 48 * uint64_t{l.readers},
                        l.managed_bytes}) {
    if (add_overflows(sum, term)) return refuse("total byte limit overflow");
  }
  if (l.wal_bytes > 16 * 1024 * 1024) return refuse("page-WAL bounds wal_bytes to 16 MiB");
  // Reached only for 9 to 4096 readers: 9 is refused here, while 5000 already failed above as
  // invalid resource limits.
  if (l.readers > 8) return refuse("page-WAL bounds readers to eight slots");
  return l;
}

}  // namespace dravino::engine::store::pagewal

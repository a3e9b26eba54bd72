// Resource limits whose log allowance is small enough that a sorted index
// build bulk-loads one leaf's worth of entries (step budget 3650 bytes) per
// commit, and writes the rest entry by entry: a build of a few thousand
// rows commits many steps.
#pragma once

#include <cstdint>

#include "core/kernel/resource_limits.h"

namespace dravino::testing {

inline kernel::ResourceLimits one_leaf_log() {
  kernel::ResourceLimits limits;
  limits.data_bytes = uint64_t{1} << 30;
  limits.wal_bytes = 128 * 1024;
  limits.managed_bytes = uint64_t{2} << 30;
  limits.tracked_pages = 1u << 20;
  limits.readers = 1;
  limits.wal_reserve = 4096;
  return limits;
}

}  // namespace dravino::testing

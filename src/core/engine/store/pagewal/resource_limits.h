// The checks on the resource limits a database persists in its
// typed-collection header. Their 56-byte block (little-endian, at the end of
// that header's payload; the header's reader decodes it):
//   0  8  magic "ZQLIMIT1"      8  8  data_bytes     16 8  wal_bytes
//   24 8  tracked_pages (u32)   32 8  readers (u32)  40 8  WAL reserve (u32)
//   48 8  managed bytes
// The store enforces data_bytes, wal_bytes and tracked_pages as allowances.
#pragma once

#include <array>
#include <cstdint>

#include "core/kernel/kernel_error.h"
#include "core/kernel/resource_limits.h"

namespace dravino::engine::store::pagewal {

inline constexpr size_t LIMITS_BLOCK_SIZE = 56;
inline constexpr std::array<uint8_t, 8> LIMITS_MAGIC = {'Z', 'Q', 'L', 'I', 'M', 'I', 'T', '1'};

// The limits, or ResourceLimit naming the first rule they break.
kernel::KResult<kernel::ResourceLimits> validate_resource_limits(const kernel::ResourceLimits& limits);

}  // namespace dravino::engine::store::pagewal

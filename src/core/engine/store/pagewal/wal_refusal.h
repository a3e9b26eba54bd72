// The page-WAL store's refusal of a log or metadata rule: CorruptWal, always
// at offset 0, its text naming the rule.
#pragma once

#include <expected>
#include <string_view>

#include "core/kernel/kernel_error.h"

namespace dravino::engine::store::pagewal {

inline std::unexpected<kernel::KernelError> wal_refusal(std::string_view why) {
  return std::unexpected(kernel::KernelError::corrupt_wal(0, why));
}

}  // namespace dravino::engine::store::pagewal

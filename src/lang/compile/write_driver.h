// The driver a statement's query asks the planner for: tag 0 lets the
// planner choose, 4 drives by the external-key range; the lowering passes it
// on unchanged.
#pragma once

#include <cstdint>

namespace dravino::lang::compile {

struct WriteDriver {
  uint64_t tag = 0;
  uint64_t payload = 0;
  bool operator==(const WriteDriver&) const = default;
};

inline constexpr uint64_t kDriveByKeyRange = 4;

}  // namespace dravino::lang::compile

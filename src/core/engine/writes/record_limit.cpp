#include "core/engine/writes/record_limit.h"

#include <algorithm>
#include <cstdint>

namespace dravino::engine::writes {

namespace {

// The per-piece overhead the record limit counts beside a row and a sidecar.
constexpr uint64_t ROW_OVERHEAD = 32;
constexpr uint64_t SIDECAR_OVERHEAD = 40;

}  // namespace

bool exceeds_record_limit(const kernel::ResourceLimits& limits, const store::EncodedRow& row) {
  const uint64_t limit = limits.wal_reserve;
  return row.bytes.size() + ROW_OVERHEAD > limit || std::ranges::any_of(row.sidecars, [&](const store::VectorSidecar& s) {
           return s.lanes.size() + SIDECAR_OVERHEAD > limit;
         });
}

Error record_limit_refusal() { return Error::invalid_input("encoded entity exceeds a configured record limit"); }

}  // namespace dravino::engine::writes

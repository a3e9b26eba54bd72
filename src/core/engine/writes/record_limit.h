// The record limit a written row is held to: its bytes and each vector
// sidecar, with the per-piece overhead the limit counts beside them, must
// fit the WAL's reserve. A row over it is refused before anything of it,
// index entries included, is written.
#pragma once

#include "core/engine/store/dense_row.h"
#include "core/engine/store/error.h"
#include "core/kernel/resource_limits.h"

namespace dravino::engine::writes {

bool exceeds_record_limit(const kernel::ResourceLimits& limits, const store::EncodedRow& row);

// InvalidInput "encoded entity exceeds a configured record limit".
Error record_limit_refusal();

}  // namespace dravino::engine::writes

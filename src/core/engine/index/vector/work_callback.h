// WorkCallback: how a vector search reports its work to whoever bounds it.
// One operation, charge(kind, amount), which succeeds or gives an engine
// Error (normally Cancelled, the real cause kept by the caller); an amount
// of 0 only checks. Each search fixes what its kinds count: the exact scan
// charges kind 0 per index entry and kind 1 per sidecar scored, the
// quantized search kind 0 per entry put to its row test and kind 1 per entry
// scored, the graph search kind 1 per node examined. A search that reaches
// its own examination limit fails with examination_limit.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

using WorkCallback = std::function<Result<void>(uint8_t kind, uint64_t amount)>;

// The callback of index upkeep, whose work nothing bounds.
inline WorkCallback accept_all_work() {
  return [](uint8_t, uint64_t) -> Result<void> { return {}; };
}

// A pure check through the callback (kind 1, amount 0) where the searches
// report its failure as Cancelled.
inline Result<void> check_work(const WorkCallback& work) {
  if (!work(1, 0)) return std::unexpected(Error::cancelled());
  return {};
}

// Kernel ResourceLimit with `text`, as a search reports an examination limit.
inline Error examination_limit(std::string_view text) {
  return Error::from_kernel(kernel::KernelError::resource_limit(text));
}

}  // namespace dravino::engine::index::vector

// The key-order walk of the vector scans: from the first key of the primary
// tree at or after `start`, each entry (its value read whole) goes to a
// visitor that answers Continue or Stop. A visitor stops at the first key
// outside its range, and when it fails, after leaving its error in the
// walk's slot. The walk's result is the kernel's failure first, then the
// slot's error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"

namespace dravino::engine::index::vector {

enum class Walk : uint8_t { Continue, Stop };

// Where a visitor leaves the error that stopped the walk.
struct WalkSlot {
  std::optional<Error> error;

  Walk fail(Error e) {
    error = std::move(e);
    return Walk::Stop;
  }
};

template <typename Visit>
Result<void> walk_keys(store::pagewal::PageWalStore& store, std::span<const uint8_t> start, WalkSlot& slot,
                       Visit&& visit) {
  auto walked = [&]() -> kernel::KResult<void> {
    auto cursor = store.seek(start);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    while (true) {
      auto entry = cursor->peek();
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (!*entry || visit((*entry)->key, (*entry)->value) == Walk::Stop) return {};
      cursor->advance();
    }
  }();
  if (!walked) return std::unexpected(Error::from_kernel(std::move(walked.error())));
  if (slot.error) return std::unexpected(std::move(*slot.error));
  return {};
}

// Kernel ResourceLimit with `text`, as a walk reports an examination limit.
inline Error examination_limit(std::string_view text) {
  return Error::from_kernel(kernel::KernelError::resource_limit(text));
}

}  // namespace dravino::engine::index::vector

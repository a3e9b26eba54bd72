/*
 * Tests for a prefix by stopping walk_prefix at the first matching entry; a failed read comes back
 * as an error, not as false.
 */
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::store::pagewal {

Result<bool> prefix_present(PageWalStore& store, std::span<const uint8_t> prefix) {
  bool present = false;
  auto walked = walk_prefix(store, prefix, [&](const kernel::EntryView&) -> Result<Walk> {
    present = true;
    return Walk::Stop;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return present;
}

}  // namespace dravino::engine::store::pagewal

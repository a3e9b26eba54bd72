/*
 * Holds the untemplated part of the three-copy rule: the shared errors, the reading of one copy
 * and the test for a stored one. Both readers of the store treat a Corrupt error as a damaged copy
 * and pass other errors on.
 */
#include "core/engine/catalog/three_copies.h"

#include <fmt/format.h>

#include "core/kernel/fault.h"

namespace dravino::engine::catalog {

Error conflicting_copies() { return Error::corrupt("conflicting metadata copies"); }

Error no_intact_copy() { return Error::corrupt("all metadata copies missing or damaged"); }

Result<std::optional<std::vector<uint8_t>>> read_copy(store::pagewal::PageWalStore& store,
                                                       std::span<const uint8_t> key) {
  auto value = store.get(key);
  if (value) return std::move(*value);
  // Damage looks like absence here, so the remaining copies can still supply the record.
  if (value.error().kind() == kernel::KernelError::Kind::Corrupt) return std::nullopt;
  return std::unexpected(Error::from_kernel(std::move(value.error())));
}

Result<bool> any_copy_stored(store::pagewal::PageWalStore& store, const CopyKeys& keys) {
  for (const auto& key : keys) {
    auto value = store.get(key);
    // One absent copy proves nothing; only three absent ones give false.
    if (value && !*value) continue;
    if (value || value.error().kind() == kernel::KernelError::Kind::Corrupt) return true;
    return std::unexpected(Error::from_kernel(std::move(value.error())));
  }
  return false;
}

void refuse_unreadable_record(std::string_view record, const Error& refusal) {
  kernel::fault(fmt::format("a {} its own reader refuses was about to be written: {}", record, refusal.display()));
}

}  // namespace dravino::engine::catalog

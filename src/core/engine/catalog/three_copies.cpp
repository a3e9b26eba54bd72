#include "core/engine/catalog/three_copies.h"

namespace dravino::engine::catalog {

Error conflicting_copies() { return Error::corrupt("conflicting metadata copies"); }

Error no_intact_copy() { return Error::corrupt("all metadata copies missing or damaged"); }

Result<std::optional<std::vector<uint8_t>>> read_copy(store::pagewal::PageWalStore& store,
                                                       std::span<const uint8_t> key) {
  auto value = store.get(key);
  if (value) return std::move(*value);
  if (value.error().kind() == kernel::KernelError::Kind::Corrupt) return std::nullopt;
  return std::unexpected(Error::from_kernel(std::move(value.error())));
}

}  // namespace dravino::engine::catalog

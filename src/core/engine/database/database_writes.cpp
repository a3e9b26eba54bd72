// The writer check and the gated delete shared by the write operations.
#include "core/engine/database/database.h"

namespace dravino::engine::database {

Result<void> Database::start_write() {
  if (poisoned_) return std::unexpected(Error::failed());
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  pending_writes_ = true;
  return {};
}

Result<bool> Database::gated_remove(std::span<const uint8_t> key) {
  auto store = begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  return store::lift((*store)->remove(key));
}

}  // namespace dravino::engine::database

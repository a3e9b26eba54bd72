/*
 * Opens the tree cursor on the first reseek and keeps it until release() drops it, after which the
 * next reseek seeks at the start key again.
 */
#include "core/engine/database/primary_cursor.h"

#include "core/kernel/fault.h"

namespace dravino::engine::database {

Result<void> PrimaryCursor::reseek(uint64_t target) {
  if (!cursor_) {
    if (db_->poisoned()) return std::unexpected(Error::failed());
    auto& store = db_->store();
    if (store.poisoned()) return std::unexpected(Error::from_kernel(kernel::KernelError::store_poisoned()));
    auto cursor = store.seek(start_key_);
    if (!cursor) return std::unexpected(Error::from_kernel(std::move(cursor.error())));
    cursor_.emplace(std::move(*cursor));
  }
  // Reached only with a cursor open, so a failed open leaves the previous target in place.
  target_ = target;
  return {};
}

kernel::TreeCursor& PrimaryCursor::cursor() {
  kernel::check(cursor_.has_value(), "a primary cursor is read after a successful reseek");
  return *cursor_;
}

}  // namespace dravino::engine::database

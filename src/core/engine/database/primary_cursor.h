// PrimaryCursor: the reusable cursor on the store's primary tree that a row
// reader keeps, so that successive fetches by key step forward instead of
// descending from the root again. The first reseek seeks at the start key
// the reader set; later ones keep the cursor and only record the target.
// An open cursor keeps working after its Database is poisoned, until it is
// released.
//
// The cursor pins one leaf of the store's buffer pool: it is released before
// the pool changes hands, that is before a write, a commit, a checkpoint or a
// rollback of the Database.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/store/error.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::database {

class PrimaryCursor {
 public:
  explicit PrimaryCursor(Database& db) : db_(&db) {}

  // Where the first reseek positions the cursor; the reader sets it.
  std::vector<uint8_t>& start_key() { return start_key_; }

  // Makes sure the cursor exists and records `target`. Opening one refuses a
  // poisoned Database (Failed) and a poisoned store (Kernel StorePoisoned).
  Result<void> reseek(uint64_t target);

  bool is_open() const { return cursor_.has_value(); }
  // The open cursor.
  kernel::TreeCursor& cursor();
  // What the reader last asked for; opaque here.
  uint64_t target() const { return target_; }

  // Drops the cursor and its leaf pin; nothing when none is open.
  void release() { cursor_.reset(); }

 private:
  Database* db_;
  std::vector<uint8_t> start_key_;
  std::optional<kernel::TreeCursor> cursor_;
  uint64_t target_ = 0;
};

}  // namespace dravino::engine::database

// UnwindWatch: watches one call's work on state that outlives the call.
// When the work unwinds (an internal fault, memory that ran out), whatever it
// left half changed is distrusted: a Database (a transaction handle's open
// guard, the read path of a single-mode handle) refuses work until a
// rollback has reloaded it (Database::poison_unwound), so a transaction's
// commit fails and rolls the whole back and the next call on the handle
// recovers first; a published reader (a service-mode read) is spoiled, and
// the next reading call publishes a fresh one.
#pragma once

#include <exception>
#include <utility>

#include "core/engine/database/database.h"
#include "core/engine/database/snapshot_reader.h"

namespace dravino::capi::api {

class UnwindWatch {
 public:
  explicit UnwindWatch(engine::database::Database& database) : database_(&database) {}
  explicit UnwindWatch(engine::database::ReaderState& reader) : reader_(&reader) {}
  UnwindWatch(UnwindWatch&& other) noexcept
      : database_(std::exchange(other.database_, nullptr)),
        reader_(std::exchange(other.reader_, nullptr)),
        exceptions_(other.exceptions_) {}
  UnwindWatch& operator=(UnwindWatch&&) = delete;
  ~UnwindWatch() {
    if (std::uncaught_exceptions() <= exceptions_) return;
    if (database_ != nullptr) database_->poison_unwound();
    if (reader_ != nullptr) reader_->spoiled = true;
  }

  // Watches no longer: the work let go of what it watched.
  void dismiss() {
    database_ = nullptr;
    reader_ = nullptr;
  }

 private:
  engine::database::Database* database_ = nullptr;
  engine::database::ReaderState* reader_ = nullptr;
  int exceptions_ = std::uncaught_exceptions();
};

}  // namespace dravino::capi::api

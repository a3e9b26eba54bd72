#include "capi/api/writer_guard.h"

namespace dravino::capi::api {

WriterGuard::~WriterGuard() {
  if (finished_) return;
  // A rollback that itself faults leaves the Database poisoned, which the
  // next write's rollback clears; nothing more can be done here.
  try {
    (void)database_.rollback();
  } catch (...) {
  }
}

FfiResult<void> WriterGuard::commit() {
  finished_ = true;
  return from_engine(database_.commit());
}

FfiResult<void> WriterGuard::rollback() {
  finished_ = true;
  return from_engine(database_.rollback());
}

}  // namespace dravino::capi::api

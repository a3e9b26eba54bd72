#include "capi/api/writer_guard.h"

namespace dravino::capi::api {

WriterGuard::~WriterGuard() {
  if (finished_) return;
  // A rollback that itself faults leaves the Database poisoned, which the
  // next call's recovery tries again; nothing more can be done here.
  try {
    (void)recover(database_);
  } catch (...) {
  }
}

FfiResult<void> WriterGuard::commit() {
  finished_ = true;
  auto committed = from_engine(database_.commit());
  if (!committed) (void)recover(database_);
  return committed;
}

FfiResult<void> WriterGuard::rollback() {
  finished_ = true;
  return recover(database_);
}

}  // namespace dravino::capi::api

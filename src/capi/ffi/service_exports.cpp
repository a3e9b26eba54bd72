// The calls of service mode, its open and the publication on demand, and
// the bounds of every handle's statements: the interrupt flag, the
// time-out and the answer ceiling. Those are atomics: their calls take no
// lock and never wait for the statement they bound.
#include "capi/ffi/frame.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiResult;

extern "C" {

// This open takes no configuration. Its handle is of the same type as the others and is closed by
// the same dravino_close.
DRAVINO_API dravino_db* dravino_open_service(const char* path) {
  return framed<dravino_db*>(nullptr, [&]() -> FfiResult<dravino_db*> {
    auto directory = text_argument(path, "path");
    if (!directory) return std::unexpected(std::move(directory.error()));
    auto db = api::Db::open_service(*directory);
    if (!db) return std::unexpected(std::move(db.error()));
    return to_handle(db->release());
  });
}

DRAVINO_API int32_t dravino_publish(dravino_db* db) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    // The mode is not checked here; whatever publish() answers for the handle, success or failure,
    // is passed on.
    return success((*handle)->publish());
  });
}

// Raises the flag and returns 0 whether or not a statement is running. The frame clears the last
// error of the calling thread only, so cancelling from a second thread leaves the first one's
// error alone.
DRAVINO_API int32_t dravino_cancel(dravino_db* db) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    (*handle)->statement_settings().interrupt.store(true);
    return 0;
  });
}

DRAVINO_API int32_t dravino_clear_interrupt(dravino_db* db) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    // The exchange reads and lowers the flag in one step. With a separate load and store, a cancel
    // landing between them would be wiped out while the answer still said 0.
    return (*handle)->statement_settings().interrupt.exchange(false) ? 1 : 0;
  });
}

DRAVINO_API int32_t dravino_statement_timeout_ms(dravino_db* db, uint64_t ms) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    uint64_t us;
    // Milliseconds become microseconds, so 1500 is stored as 1500000. Above 18446744073709551 ms
    // the product no longer fits, and it is held at the maximum, since wrapping round could turn a
    // huge time-out into a tiny one.
    if (__builtin_mul_overflow(ms, uint64_t{1000}, &us)) us = UINT64_MAX;
    (*handle)->statement_settings().timeout_us.store(us);
    return 0;
  });
}

// Zero does not mean a ceiling of no bytes: it puts the default ceiling back.
DRAVINO_API int32_t dravino_statement_memory_bytes(dravino_db* db, uint64_t bytes) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    (*handle)->statement_settings().answer_bytes.store(bytes == 0 ? api::kDefaultAnswerBytes : bytes);
    return 0;
  });
}

}

// The calls of service mode: its open, the publication on demand, the
// interrupt flag and the statement time-out. The flag and the time-out are
// atomics: these calls take no lock and never wait for a running write.
#include "capi/ffi/frame.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiResult;

extern "C" {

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
    return success((*handle)->publish());
  });
}

DRAVINO_API int32_t dravino_cancel(dravino_db* db) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto service = service_argument(db, "dravino_cancel");
    if (!service) return std::unexpected(std::move(service.error()));
    (*service)->interrupt->store(true);
    return 0;
  });
}

DRAVINO_API int32_t dravino_clear_interrupt(dravino_db* db) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto service = service_argument(db, "dravino_clear_interrupt");
    if (!service) return std::unexpected(std::move(service.error()));
    return (*service)->interrupt->exchange(false) ? 1 : 0;
  });
}

DRAVINO_API int32_t dravino_statement_timeout_ms(dravino_db* db, uint64_t ms) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto service = service_argument(db, "dravino_statement_timeout_ms");
    if (!service) return std::unexpected(std::move(service.error()));
    uint64_t us;
    if (__builtin_mul_overflow(ms, uint64_t{1000}, &us)) us = UINT64_MAX;
    (*service)->statement_timeout_us.store(us);
    return 0;
  });
}

}

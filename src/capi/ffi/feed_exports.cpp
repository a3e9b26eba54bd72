// The change feed's calls: subscribe, take the next event, unsubscribe.
// Each is refused on a single-mode handle under its own name.
#include "capi/ffi/frame.h"
#include "capi/service/change_feed.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiResult;

extern "C" {

// The number returned is what the other two calls take as `subscription`.
DRAVINO_API int64_t dravino_subscribe(dravino_db* db) {
  return framed<int64_t>(-1, [&]() -> FfiResult<int64_t> {
    auto service = service_argument(db, "dravino_subscribe");
    if (!service) return std::unexpected(std::move(service.error()));
    // The handle can be cast again without a test because service_argument has already turned NULL
    // away.
    return static_cast<int64_t>(service::subscribe(*from_handle(db), **service));
  });
}

// NULL has two meanings. The frame clears the last error first, so it stays empty when there was
// no event and is set when the call failed.
DRAVINO_API char* dravino_next_change(dravino_db* db, int64_t subscription, uint64_t timeout_ms) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    auto service = service_argument(db, "dravino_next_change");
    if (!service) return std::unexpected(std::move(service.error()));
    // The service state was fetched only to refuse single mode; next_change works from the handle.
    return answer_or_null(service::next_change(*from_handle(db), subscription, timeout_ms));
  });
}

DRAVINO_API int32_t dravino_unsubscribe(dravino_db* db, int64_t subscription) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto service = service_argument(db, "dravino_unsubscribe");
    if (!service) return std::unexpected(std::move(service.error()));
    return yes_no(service::unsubscribe(*from_handle(db), **service, subscription));
  });
}

}

// The upkeep calls, and the calls of a wider interface that this library
// answers with a refusal saying what it offers instead.
#include "capi/api/maintenance.h"
#include "capi/ffi/frame.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiError;
using dravino::capi::api::FfiResult;

extern "C" {

// A 0 is an ordinary answer, the false of api::checkpoint, and leaves the last error empty; only
// -1 is a failure.
DRAVINO_API int32_t dravino_checkpoint(dravino_db* db) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    return yes_no(api::checkpoint(**handle));
  });
}

// The storage report comes back as JSON text that the caller must release with
// dravino_string_free.
DRAVINO_API char* dravino_storage(dravino_db* db) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    return answer(api::storage(**handle));
  });
}

// The handle is not looked at, so the refusal is the same for a NULL one. Going through `framed`
// still matters: it replaces the thread's previous error with this refusal and supplies the -1.
DRAVINO_API int32_t dravino_compact(dravino_db*) {
  return framed<int32_t>(-1, []() -> FfiResult<int32_t> {
    return std::unexpected(FfiError::refused(
        "dravino_compact",
        "dravino has no payload-rewriting compaction; dravino_checkpoint folds the committed write-ahead log into "
        "the data file (docs/dist/API.md §7)"));
  });
}

// The outcome is fixed at -1 and no state of the database is touched, so a caller can read the
// reason from the last error and carry on with the same handle.
DRAVINO_API int32_t dravino_trim_memory(dravino_db*) {
  return framed<int32_t>(-1, []() -> FfiResult<int32_t> {
    return std::unexpected(FfiError::refused(
        "dravino_trim_memory",
        "dravino holds nothing proportional to rows to trim: the buffer pool is bounded by budget_bytes and the "
        "plan cache by its three ceilings (docs/dist/OPS_CONTRACT.md §6.3)"));
  });
}

// Neither argument is read, so a NULL or badly encoded text gets this same refusal and not a
// message about the argument. The NULL return is the failure value, and there is nothing to free.
DRAVINO_API char* dravino_show(dravino_db*, const char*) {
  return framed<char*>(nullptr, []() -> FfiResult<char*> {
    return std::unexpected(FfiError::refused("dravino_show",
                                             "the SHOW family has no Tier-1 spelling (docs/lang/QL_CONTRACT.md §2); "
                                             "dravino_collections and dravino_describe answer the same questions as "
                                             "data"));
  });
}

}

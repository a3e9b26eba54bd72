// Opening and closing a database handle.
#include "capi/api/store_settings.h"
#include "capi/ffi/frame.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiError;
using dravino::capi::api::FfiResult;

namespace {

// Both directory opens end here, so their failures and their ownership are handled alike.
FfiResult<dravino_db*> open_handle(std::string_view path, const dravino::engine::store::pagewal::StoreConfig& config) {
  auto db = api::Db::open(path, config);
  if (!db) return std::unexpected(std::move(db.error()));
  // Releasing the pointer passes the database to the caller, who owns it until dravino_close.
  // Without the release it would be destroyed on return and the handle would dangle.
  return to_handle(db->release());
}

}  // namespace

extern "C" {

DRAVINO_API dravino_db* dravino_open(const char* path) {
  return framed<dravino_db*>(nullptr, [&]() -> FfiResult<dravino_db*> {
    auto directory = text_argument(path, "path");
    if (!directory) return std::unexpected(std::move(directory.error()));
    // The empty braces stand for a default-built StoreConfig.
    return open_handle(*directory, {});
  });
}

DRAVINO_API dravino_db* dravino_open_with_config(const char* path, const char* config) {
  return framed<dravino_db*>(nullptr, [&]() -> FfiResult<dravino_db*> {
    auto directory = text_argument(path, "path");
    if (!directory) return std::unexpected(std::move(directory.error()));
    // NULL means the defaults, as in dravino_open. The test must come before json_argument, which
    // would refuse NULL as a missing argument.
    if (config == nullptr) return open_handle(*directory, {});
    auto value = json_argument(config, "config");
    if (!value) return std::unexpected(std::move(value.error()));
    // The settings are converted before anything is opened, so a bad configuration fails without
    // reaching Db::open.
    auto settings = api::store_config_from_json(*value);
    if (!settings) return std::unexpected(std::move(settings.error()));
    return open_handle(*directory, *settings);
  });
}

DRAVINO_API dravino_db* dravino_open_memory(void) {
  return framed<dravino_db*>(nullptr, []() -> FfiResult<dravino_db*> {
    return std::unexpected(FfiError::refused("dravino_open_memory",
                                             "dravino is disk-first and has no in-memory store "
                                             "(docs/dist/OPS_CONTRACT.md Law 1); dravino_open takes a directory"));
  });
}

DRAVINO_API void dravino_close(dravino_db* db) {
  // Deleting a null pointer does nothing, so closing NULL is harmless. The last error survives the
  // close, so a caller can close first and read the message afterwards.
  release_framed([&] { delete from_handle(db); });
}

}

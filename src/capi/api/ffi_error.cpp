#include "capi/api/ffi_error.h"

#include <fmt/format.h>

namespace dravino::capi::api {

FfiError FfiError::engine(const engine::Error& e) { return FfiError(e.display(), error_code_of(e)); }

FfiError FfiError::io(const kernel::IoError& e) { return FfiError(e.text(), 4); }

FfiError FfiError::unknown_collection(std::string_view name) {
  return FfiError(fmt::format("collection `{}` is not in the catalog", name), 5);
}

FfiError FfiError::missing_row(std::string_view key, std::string_view collection) {
  return FfiError(fmt::format("no row `{}` in collection `{}`", key, collection), 7);
}

FfiError FfiError::refused(std::string_view operation, std::string_view reason) {
  return FfiError(fmt::format("{} refused: {}", operation, reason), 1);
}

}  // namespace dravino::capi::api

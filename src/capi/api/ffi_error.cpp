/*
 * Builds the boundary's errors, each pairing a message with a numeric code. Wrapped engine, query
 * and language errors take their text from display() and their code from the matching
 * error_code_of overload, while the remaining functions fix the code themselves. The constructor
 * is private, so new kinds of error are added as further functions here.
 */
#include "capi/api/ffi_error.h"

#include <fmt/format.h>

#include "dravino.h"

namespace dravino::capi::api {

FfiError FfiError::engine(const engine::Error& e) { return FfiError(e.display(), error_code_of(e)); }

FfiError FfiError::query(const engine::run::QueryError& e) { return FfiError(e.display(), error_code_of(e)); }

FfiError FfiError::service_refusal(std::string message) { return FfiError(std::move(message), DRAVINO_REFUSED); }

FfiError FfiError::lang(const lang::LangError& e) { return FfiError(e.display(), error_code_of(e)); }

FfiError FfiError::io(const kernel::IoError& e) { return FfiError(e.text(), DRAVINO_IO); }

// An unknown collection counts as invalid input, while missing_row has a code of its own, so a
// caller can tell the two apart without parsing the message.
FfiError FfiError::unknown_collection(std::string_view name) {
  return FfiError(fmt::format("collection `{}` is not in the catalog", name), DRAVINO_INVALID_INPUT);
}

FfiError FfiError::missing_row(std::string_view key, std::string_view collection) {
  return FfiError(fmt::format("no row `{}` in collection `{}`", key, collection), DRAVINO_MISSING_ROW);
}

FfiError FfiError::invalid_argument(std::string message) { return FfiError(std::move(message), DRAVINO_INVALID_INPUT); }

// The code is fixed at DRAVINO_INTERNAL whatever the cause's own class, so a cause that would map
// to DRAVINO_BUSY does not make this look like a passing condition.
FfiError FfiError::unrecovered(const engine::Error& cause) {
  return FfiError(fmt::format("the handle could not roll back a failed call: {}; it refuses work until a rollback "
                              "succeeds or the database is reopened",
                              cause.display()),
                  DRAVINO_INTERNAL);
}

FfiError FfiError::refused(std::string_view operation, std::string_view reason) {
  return FfiError(fmt::format("{} refused: {}", operation, reason), DRAVINO_REFUSED);
}

}  // namespace dravino::capi::api

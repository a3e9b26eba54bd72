// FfiError: the error of every operation behind an exported function, with
// the message and the code the calling thread's last error receives. Engine
// errors show their structural text (`Kernel(WriterLocked)`) and keep their
// code through error_code_of; the boundary's own errors have fixed forms.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "capi/api/error_code.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/error.h"
#include "core/kernel/kernel_error.h"
#include "lang/lang_error.h"

namespace dravino::capi::api {

class FfiError {
 public:
  static FfiError engine(const engine::Error& e);
  static FfiError query(const engine::run::QueryError& e);
  // A refusal of the service layer whose message is whole as it stands,
  // code 1.
  static FfiError service_refusal(std::string message);
  // The language error's display; code 1 for a refusal, 3 for Unsupported,
  // 5 for the other variants.
  static FfiError lang(const lang::LangError& e);
  // "{description} (os error {n})", or the error's own message.
  static FfiError io(const kernel::IoError& e);
  // "collection `{name}` is not in the catalog".
  static FfiError unknown_collection(std::string_view name);
  // "no row `{key}` in collection `{collection}`", code 7.
  static FfiError missing_row(std::string_view key, std::string_view collection);
  // "{operation} refused: {reason}", code 1.
  static FfiError refused(std::string_view operation, std::string_view reason);
  // A malformed or missing argument, code 5.
  static FfiError invalid_argument(std::string message);
  // "the handle could not roll back a failed call: {cause}; ...", code 8:
  // the handle refuses work until a rollback succeeds.
  static FfiError unrecovered(const engine::Error& cause);

  const std::string& message() const { return message_; }
  std::string take_message() && { return std::move(message_); }
  ErrorCode code() const { return code_; }

 private:
  FfiError(std::string message, ErrorCode code) : message_(std::move(message)), code_(code) {}

  std::string message_;
  ErrorCode code_;
};

template <typename T>
using FfiResult = std::expected<T, FfiError>;

// An engine result as the boundary reports it.
template <typename T>
FfiResult<T> from_engine(engine::Result<T> r) {
  if (!r) return std::unexpected(FfiError::engine(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace dravino::capi::api

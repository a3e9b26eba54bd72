// The calling thread's last error: a message (absent when there is none)
// and its code, 0 when there is none. Each thread has its own; a call on
// one thread never changes another's. An exported call clears it first and
// sets it when it fails, so it holds the error of the thread's last failing
// call until the thread's next call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capi/api/error_code.h"
#include "capi/api/ffi_error.h"

namespace dravino::capi::ffi {

struct LastError {
  std::optional<std::string> message;
  api::ErrorCode code = 0;
};

const LastError& last_error();
void clear_last_error();
void set_last_error(std::string message, api::ErrorCode code);
void report_error(const api::FfiError& error);

}  // namespace dravino::capi::ffi

// The calling thread's last error: a message (absent when there is none)
// and its code, 0 when there is none. Each thread has its own; a call on
// one thread never changes another's. An exported call clears it first and
// sets it when it fails, so it holds the error of the thread's last failing
// call until the thread's next call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dist/ffi/error_code.h"
#include "dist/ffi/ffi_error.h"

namespace dravino::dist::ffi {

struct LastError {
  std::optional<std::string> message;
  ErrorCode code = 0;
};

const LastError& last_error();
void clear_last_error();
void set_last_error(std::string message, ErrorCode code);
void report_error(const FfiError& error);

}  // namespace dravino::dist::ffi

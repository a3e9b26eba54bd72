// The calling thread's last error: a message (absent when there is none)
// and its code, 0 when there is none. Each thread has its own; a call on
// one thread never changes another's. An exported call clears it first and
// sets it when it fails, so it holds the error of the thread's last failing
// call until the thread's next call.
//
// A failure met where building a message may itself fail (memory ran out,
// or an internal fault unwound to the boundary) is set with a fixed text,
// which takes no memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capi/api/error_code.h"
#include "capi/api/ffi_error.h"

namespace dravino::capi::ffi {

struct LastError {
  std::optional<std::string> owned;
  const char* fixed = nullptr;
  api::ErrorCode code = 0;

  // The message, absent when there is none.
  std::optional<std::string_view> message() const {
    if (fixed != nullptr) return std::string_view(fixed);
    if (owned) return std::string_view(*owned);
    return std::nullopt;
  }
};

const LastError& last_error();
void clear_last_error() noexcept;
void set_last_error(std::string message, api::ErrorCode code) noexcept;
void set_fixed_last_error(const char* message, api::ErrorCode code) noexcept;
void report_error(api::FfiError error) noexcept;

// "out of memory: ...", code 6 (over a limit: the memory the system would
// give), and "a panic was caught at the C boundary", code 8.
void report_out_of_memory() noexcept;
void report_panic() noexcept;

}  // namespace dravino::capi::ffi

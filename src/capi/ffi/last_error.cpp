/*
 * Keeps one error record per thread, which every setter replaces whole, so nothing of an earlier
 * error is left behind.
 */
#include "capi/ffi/last_error.h"

#include "dravino.h"

namespace dravino::capi::ffi {

namespace {

thread_local LastError thread_last_error;

}  // namespace

const LastError& last_error() { return thread_last_error; }

void clear_last_error() noexcept { thread_last_error = {}; }

void set_last_error(std::string message, api::ErrorCode code) noexcept {
  thread_last_error = {std::move(message), nullptr, code};
}

// Only the pointer is stored, so the message must outlive the record; both callers here pass
// string literals.
void set_fixed_last_error(const char* message, api::ErrorCode code) noexcept {
  thread_last_error = {std::nullopt, message, code};
}

void report_error(api::FfiError error) noexcept {
  // The code is read first because take_message consumes the error.
  const api::ErrorCode code = error.code();
  set_last_error(std::move(error).take_message(), code);
}

void report_out_of_memory() noexcept {
  set_fixed_last_error("out of memory: the system refused an allocation this call needed, and the call failed",
                       DRAVINO_BUSY);
}

void report_panic() noexcept { set_fixed_last_error("a panic was caught at the C boundary", DRAVINO_INTERNAL); }

}  // namespace dravino::capi::ffi

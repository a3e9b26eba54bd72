#include "capi/ffi/last_error.h"

namespace dravino::capi::ffi {

namespace {

thread_local LastError thread_last_error;

}  // namespace

const LastError& last_error() { return thread_last_error; }

void clear_last_error() { thread_last_error = {}; }

void set_last_error(std::string message, api::ErrorCode code) { thread_last_error = {std::move(message), code}; }

void report_error(const api::FfiError& error) { set_last_error(error.message(), error.code()); }

}  // namespace dravino::capi::ffi

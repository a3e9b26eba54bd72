// Shared shapes of the kernel's system calls: failures as Io kernel errors
// and retries of calls interrupted by a signal.
#pragma once

#include <cerrno>
#include <expected>

#include "core/kernel/kernel_error.h"

namespace dravino::kernel {

inline std::unexpected<KernelError> os_failure(int errnum = errno) {
  return std::unexpected(KernelError::os(errnum));
}

inline std::unexpected<KernelError> io_failure(IoError::Kind kind, const char* message) {
  return std::unexpected(KernelError::io(IoError::custom(kind, message)));
}

// Repeats `call` while it fails with EINTR; returns its last result.
template <typename Call>
auto retry_interrupted(Call call) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace dravino::kernel

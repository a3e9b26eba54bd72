// Fatal internal checks. A broken contract (a conflicting pin, a freed pinned
// page, a poisoned lock) is not an error a caller can handle: it throws
// InternalFault, which only the C boundary catches.
#pragma once

#include <stdexcept>
#include <string>

namespace dravino::kernel {

class InternalFault : public std::logic_error {
 public:
  explicit InternalFault(const std::string& what) : std::logic_error(what) {}
};

[[noreturn]] void fault(const std::string& what);
// The same for a fixed text, which builds its string out of line: a check
// that holds then costs its caller a test and no spilled registers.
[[noreturn]] void fault(const char* what);

// Checks a contract; on violation throws InternalFault naming it.
inline void check(bool ok, const char* contract) {
  if (!ok) [[unlikely]] fault(contract);
}

}  // namespace dravino::kernel

// A process-wide verdict on the memory the library takes for itself outside
// operator new: the buffer pool's frames and the strings handed to C
// callers. A test installs a hook to fail a chosen allocation, as a test
// program that replaces operator new fails the others; a host never does,
// and each allocation then pays one relaxed atomic load and a branch.
#pragma once

#include <atomic>
#include <cstddef>

namespace dravino::kernel {

class AllocHook {
 public:
  virtual ~AllocHook() = default;
  // True refuses the allocation of `bytes`: it fails as if the system had
  // no memory to give.
  virtual bool refuse(size_t bytes) = 0;
};

// Installs `hook` (null removes it) and answers the one it replaced. The
// caller keeps the hook alive while it is installed.
AllocHook* set_alloc_hook(AllocHook* hook);

namespace detail {
extern std::atomic<AllocHook*> alloc_hook;
}  // namespace detail

// Whether the installed hook refuses an allocation of `bytes`; false when
// none is installed.
inline bool alloc_hook_refuses(size_t bytes) {
  AllocHook* hook = detail::alloc_hook.load(std::memory_order_relaxed);
  if (hook == nullptr) [[likely]] return false;
  return hook->refuse(bytes);
}

}  // namespace dravino::kernel

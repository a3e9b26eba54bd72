// A process-wide observer of the kernel's file system calls. A test installs
// one to record every write and sync of a run (and build crash images from
// the record) or to fail the Nth call; a host never does, and each call then
// pays one relaxed atomic load and a branch. The hook runs on the calling
// thread, before the call, and may fail it with an errno value unrun.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

namespace dravino::kernel {

enum class IoCall : uint8_t {
  Open,           // name: the path or entry opened (relative to fd when fd >= 0)
  Read,           // fd, offset, length
  Write,          // fd, offset, pieces (written in order from offset; -1 offset: the file's position)
  SyncData,       // fd
  SyncAll,        // fd
  SyncDirectory,  // fd: the directory
  Truncate,       // fd, offset: the new length
  Remove,         // fd: the directory, name: the entry
  MakeDirectory,  // name: the path
  Lock,           // fd
  Stat,           // fd: the file whose length is asked
};

struct IoEvent {
  IoCall call;
  int fd = -1;
  int64_t offset = 0;
  uint64_t length = 0;
  std::span<const std::span<const uint8_t>> pieces{};
  std::string_view name{};
};

class IoHook {
 public:
  virtual ~IoHook() = default;
  // 0 lets the call run; any other value fails it with that errno, unrun.
  virtual int before(const IoEvent& event) = 0;
};

// Installs `hook` (null removes it) and answers the one it replaced. The
// caller keeps the hook alive while it is installed.
IoHook* set_io_hook(IoHook* hook);

namespace detail {
extern std::atomic<IoHook*> io_hook;
}  // namespace detail

// The hook's verdict on a call: 0 when none is installed. `event` builds the
// IoEvent only when a hook is there to see it.
template <typename MakeEvent>
inline int io_hook_verdict(MakeEvent&& event) {
  IoHook* hook = detail::io_hook.load(std::memory_order_relaxed);
  if (hook == nullptr) [[likely]] return 0;
  return hook->before(event());
}

}  // namespace dravino::kernel

// One child of a crash test: a forked writer that acknowledges each durable
// step with a u64 through a pipe, killed with SIGKILL a moment after a number
// of acknowledgements, then reaped. Every acknowledgement it sent before it
// died is read, so the caller knows the last step that must survive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace dravino::testing {

struct KilledChild {
  bool killed = false;         // ended by our SIGKILL, not by itself
  int exit_code = 0;           // otherwise: its exit code, or minus its signal
  uint64_t acknowledged = 0;   // how many acknowledgements arrived
  uint64_t last = 0;           // the last one, 0 without any
};

// Runs `writer(report_fd)` in a forked child, which must never return;
// waits for `wanted` acknowledgements (or for the child to stop), lets it
// run `pause` longer and kills it.
KilledChild kill_after(const std::function<void(int report_fd)>& writer, uint64_t wanted,
                       std::chrono::microseconds pause);

}  // namespace dravino::testing

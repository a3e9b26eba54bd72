// Clock: where the engine reads the time, shared by a Database and fixed at
// its construction unless a caller replaces it (tests, managed timestamps).
// Both readings are 0 before the Unix epoch and saturate at 2^63 - 1.
#pragma once

#include <cstdint>
#include <memory>

namespace dravino::engine::database {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_unix_seconds() const = 0;
  virtual int64_t now_unix_micros() const = 0;
};

// The operating system's real-time clock.
std::shared_ptr<Clock> system_clock();

}  // namespace dravino::engine::database

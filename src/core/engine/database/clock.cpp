#include "core/engine/database/clock.h"

#include <chrono>

namespace dravino::engine::database {

namespace {

class SystemClock final : public Clock {
 public:
  int64_t now_unix_seconds() const override { return now_unix_micros() / 1'000'000; }
  int64_t now_unix_micros() const override {
    // A system clock's count is a signed 64-bit number of nanoseconds at
    // most, so the microseconds never pass 2^63 - 1.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    return micros < 0 ? 0 : static_cast<int64_t>(micros);
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace dravino::engine::database

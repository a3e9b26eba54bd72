// The bounds of every statement a handle runs, in either mode: a deadline
// of the handle's time-out from the statement's start, the handle's
// interrupt flag, and a ceiling on the bytes of the rows its answer holds.
// The settings are atomics that any thread sets without a lock, so a cancel
// never waits for the statement it stops; a statement reads the time-out
// and the ceiling once, at its start, and the flag at every budget check.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "capi/api/ffi_error.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::capi::api {

// 256 MiB of answer rows, unless the handle sets another ceiling.
inline constexpr uint64_t kDefaultAnswerBytes = 268'435'456;

// A handle's, which outlives every statement it runs.
struct StatementSettings {
  std::atomic<bool> interrupt{false};
  std::atomic<uint64_t> timeout_us{0};  // 0: none
  std::atomic<uint64_t> answer_bytes{kDefaultAnswerBytes};
};

struct StatementLimits {
  // Every limit unlimited but the deadline.
  engine::run::QueryBudget budget;
  engine::run::InterruptCheck interrupted = [] { return false; };
  uint64_t answer_bytes = kDefaultAnswerBytes;

  // Cancelled while the interrupt flag is set: a statement started after a
  // cancel fails before it does any work, as every later one does until the
  // flag is cleared.
  FfiResult<void> check_started() const;
};

// The limits of a statement that starts now; they read `settings`, which
// must outlive them.
StatementLimits statement_limits(const StatementSettings& settings);

// The deadline of a statement started at `now` with a time-out of
// `timeout_us` microseconds (0: none); a sum past the clock's range is no
// deadline, as the statement would never reach it.
std::optional<engine::run::Instant> statement_deadline(engine::run::Instant now, uint64_t timeout_us);

}  // namespace dravino::capi::api

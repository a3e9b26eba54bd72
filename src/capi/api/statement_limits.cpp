/*
 * Fixes a statement's limits at its start: the time-out becomes an absolute deadline and the
 * answer ceiling is copied, while the interrupt flag stays live behind a pointer.
 */
#include "capi/api/statement_limits.h"

namespace dravino::capi::api {

FfiResult<void> StatementLimits::check_started() const {
  if (interrupted()) return std::unexpected(FfiError::query(engine::run::QueryError::cancelled()));
  return {};
}

StatementLimits statement_limits(const StatementSettings& settings) {
  StatementLimits limits;
  if (const uint64_t timeout_us = settings.timeout_us.load()) {
    limits.budget.deadline = statement_deadline(engine::run::MonotonicClock::now(), timeout_us);
  }
  limits.interrupted = [flag = &settings.interrupt] { return flag->load(std::memory_order_relaxed); };
  limits.answer_bytes = settings.answer_bytes.load();
  return limits;
}

std::optional<engine::run::Instant> statement_deadline(engine::run::Instant now, uint64_t timeout_us) {
  if (timeout_us == 0) return std::nullopt;
  using std::chrono::microseconds;
  // Compared before adding, since the sum itself could overflow. With 10 microseconds of room, a
  // time-out of 9 gives a deadline and 10 gives none; whatever passes also fits int64_t.
  const auto room = std::chrono::duration_cast<microseconds>(engine::run::Instant::max() - now);
  if (timeout_us >= static_cast<uint64_t>(room.count())) return std::nullopt;
  return now + microseconds(static_cast<int64_t>(timeout_us));
}

}  // namespace dravino::capi::api

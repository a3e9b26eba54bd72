/*
 * Builds one statement's limits, with the deadline counted from this call; the interrupt check
 * copies the flag's pointer, not its value, so it sees later changes.
 */
#include "capi/service/statement_limits.h"

#include "capi/service/statement_barrier.h"

namespace dravino::capi::service {

StatementLimits statement_limits(const api::ServiceState* service) {
  StatementLimits limits;
  if (service == nullptr) return limits;
  limits.budget.deadline = statement_deadline(engine::run::MonotonicClock::now(), service->statement_timeout_us.load());
  limits.interrupted = [flag = service->interrupt] { return flag->load(std::memory_order_relaxed); };
  return limits;
}

}  // namespace dravino::capi::service

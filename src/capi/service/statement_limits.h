// The limits a service puts on the statements of its execute calls: every
// budget limit unlimited, a deadline of the handle's time-out from now,
// and an interruption check that reads the handle's interrupt flag. A
// single-mode handle (no service) gets no deadline and is never
// interrupted.
#pragma once

#include "capi/api/service_state.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::capi::service {

struct StatementLimits {
  engine::run::QueryBudget budget;
  engine::run::InterruptCheck interrupted = [] { return false; };
};

StatementLimits statement_limits(const api::ServiceState* service);

}  // namespace dravino::capi::service

// service_execute: runs one SQL text of the execute calls inside the
// caller's write guard, in either mode, and answers the rows it affected;
// the caller commits or rolls back. Single mode runs it unlimited and never
// interrupted. Service mode, and a transaction handle in either mode, refuse
// the transaction barrier before it runs
// (statement_barrier.h), bounds the statement by the handle's time-out from
// its start, and lets the handle's interrupt flag cancel its compilation.
// A statement that answers rows or a plan is refused: those are the query
// calls' and EXPLAIN's. A row write with nothing folded from a parameter is
// kept after it succeeds, under its text and the catalog generation, so
// the same text is re-bound in place rather than compiled (Db's write
// plans, emptied with its plans).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "capi/api/writer_guard.h"
#include "capi/service/service_error.h"
#include "core/json/json_value.h"

namespace dravino::capi::service {

// Who ends the guard's transaction: the call that opened it (the barrier
// holds in service mode only) or a transaction handle (in both modes).
enum class GuardOwner { Call, TransactionHandle };

ServiceResult<uint64_t> service_execute(api::WriterGuard& guard, std::string_view sql,
                                        std::span<const JsonValue> params, GuardOwner owner = GuardOwner::Call);

}  // namespace dravino::capi::service

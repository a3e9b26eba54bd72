// service_execute: runs one SQL text of the execute calls inside the
// caller's write guard, in either mode, and answers the rows it affected;
// the caller commits or rolls back. The statement runs under the handle's
// limits (statement_limits.h): its time-out from the start, its interrupt
// flag and its answer ceiling. Service mode, and a transaction handle in
// either mode, refuse the transaction barrier before it runs
// (statement_barrier.h); single mode refuses a ROLLBACK, which the call's
// own commit leaves nothing to undo. A statement that answers rows or a
// plan is refused: those are the query calls' and EXPLAIN's. A row write
// with nothing folded from a parameter is kept after it succeeds, under its
// text and the catalog generation, so the same text is re-bound in place
// rather than compiled (Db's write plans, emptied with its plans).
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

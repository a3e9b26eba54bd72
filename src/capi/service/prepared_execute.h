// execute_prepared: runs a prepared statement for dravino_stmt_execute
// inside the caller's write guard, under the same rules as service_execute:
// on a service handle the transaction barrier is refused (by first word and
// by compiled kind), and in either mode the handle's limits bound
// compilation and the run. A statement started while the interrupt flag is
// set fails cancelled before it compiles or re-binds.
// `catalog_changed` is set once the statement is known to change the
// catalog, so the caller's transaction can invalidate the plans.
#pragma once

#include <cstdint>
#include <span>

#include "capi/api/statements.h"
#include "capi/api/writer_guard.h"
#include "core/json/json_value.h"

namespace dravino::capi::service {

api::FfiResult<uint64_t> execute_prepared(api::WriterGuard& guard, api::PreparedStatement& statement,
                                          std::span<const JsonValue> params, bool& catalog_changed);

}  // namespace dravino::capi::service

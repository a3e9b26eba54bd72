// The statement roads of a handle, beneath the C calls that take SQL.
//
// query_sql answers rows. A repeated text comes from the plan cache and is
// re-bound to the new parameters; a plan is used only when it was compiled
// under the catalog generation read under the store mutex, so a catalog
// change that committed just before never meets a plan of the old catalog.
// A statement goes back into the cache only after its run and its check
// succeeded. A text that is not a row query runs afresh through the front
// door and is refused, naming the call to use; what it wrote is rolled back.
//
// execute_sql answers a count of written rows in one write transaction; a
// statement that changes the catalog invalidates the plans before the
// writer lock is released.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "capi/api/db.h"
#include "capi/api/sql_answer.h"
#include "lang/value/param_value.h"

namespace dravino::capi::api {

FfiResult<SqlAnswer::Rows> query_sql(Db& db, std::string_view text, std::span<const lang::value::ParamValue> params);

FfiResult<uint64_t> execute_sql(Db& db, std::string_view text, std::span<const lang::value::ParamValue> params);

}  // namespace dravino::capi::api

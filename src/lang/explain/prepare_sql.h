// prepare_sql: one SQL text to its compiled statement, the notices its
// compilation gave, the reasons new parameters cannot be written into the
// plan, and an owned copy of the parsed statement for compiling it again.
// Every statement call of the C interface and EXPLAIN start here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "lang/compile/prepared_sql.h"
#include "lang/lang_error.h"
#include "lang/value/param_value.h"

namespace dravino::lang::explain {

using compile::PreparedSql;

// Parses exactly one statement and compiles it; a parse or compile failure
// is returned unchanged. The budget and `interruption` (which may be null)
// govern what compilation reads from `database`.
LangResult<PreparedSql> prepare_sql(engine::database::Database& database, std::string_view text,
                                    std::span<const value::ParamValue> params,
                                    const engine::run::QueryBudget& budget,
                                    const engine::run::InterruptCheck* interruption);

}  // namespace dravino::lang::explain

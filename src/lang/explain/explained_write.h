// The text of EXPLAIN of a predicated UPDATE or DELETE: its filters are
// lowered and planned exactly as the write pass would plan its first page,
// and the plan is described; nothing is written and no page is driven.
#pragma once

#include <string>

#include "core/engine/database/database_fwd.h"
#include "lang/compile/compiled_statement.h"
#include "lang/lang_error.h"

namespace dravino::lang::explain {

// The compiled head, the driver section of the planned query, then the
// compiled tail. A lowering or planning failure is the answer.
LangResult<std::string> explain_write(engine::database::Database& database, const compile::ExplainedWrite& write);

}  // namespace dravino::lang::explain

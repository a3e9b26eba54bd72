// The one road from a parsed statement to a compiled one: the statement
// clock is read once, a CompileCtx built, and the statement dispatched on
// its variant to its compile path. Compilation reads the catalog and never
// writes it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_statement.h"
#include "lang/front/statement.h"
#include "lang/lang_error.h"
#include "lang/value/param_value.h"

namespace dravino::lang::compile {

// `statement` is taken by value: the caller keeps its own copy to compile
// again at a re-bind, which takes a new clock. Compilation appends to
// `notices`; on failure the first error is returned, no fold note is kept,
// and the caller discards what was appended. `interruption` may be null.
LangResult<CompiledStatement> compile_statement(front::Statement statement, engine::database::Database& database,
                                                std::span<const value::ParamValue> params,
                                                std::vector<std::string>& notices,
                                                const engine::run::QueryBudget& budget,
                                                const engine::run::InterruptCheck* interruption);

// The kind and payload of one statement; fold notes stay in the context.
// A statement whose compile path this build lacks is Unsupported, naming
// the statement by its first words.
LangResult<CompiledStatement> compile_dispatch(CompileCtx& ctx, const front::Statement& statement);

}  // namespace dravino::lang::compile

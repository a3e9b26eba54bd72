// The compile path of a GRAPH_TABLE query: its GQL body planned against the
// catalog, and the statement's parameter values copied beside the plan so
// that the compiled statement owns what it was planned with.
#pragma once

#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_statement.h"
#include "lang/gql/graph_table.h"
#include "lang/lang_error.h"

namespace dravino::lang::compile {

// Kind Gql (ExplainGql when `explain`) with a CompiledGql; a planning error
// is returned unchanged.
LangResult<CompiledStatement> compile_gql_statement(CompileCtx& ctx, const gql::GraphTableSelect& select,
                                                    bool explain);

}  // namespace dravino::lang::compile

// The run of a compiled SELECT over an edge table: the edges of the end its
// selector names, each with its two end rows' keys and its properties, as
// rows of every declared column, then ordered, cut to the LIMIT and
// projected. Every edge of the read is materialised before LIMIT applies.
// The statement's deadline and interrupt check are tested at every edge.
#pragma once

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "lang/compile/edge_select.h"
#include "lang/lang_error.h"
#include "lang/value/row_answer.h"

namespace dravino::lang::lower {

// `interrupt` may be null.
LangResult<value::RowAnswer> run_edge_table_select(const compile::EdgeSelect& select, engine::database::Database& db,
                                                   const engine::run::QueryBudget& budget = {},
                                                   const engine::run::InterruptCheck* interrupt = nullptr);

}  // namespace dravino::lang::lower

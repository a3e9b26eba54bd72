// EXPLAIN of a SQL text: a row or aggregate SELECT or a GRAPH_TABLE query is
// prepared and RUN to its end under an unlimited budget, and the text
// reports its plan together with the rows, pages and work of that run; the
// run stops, with its error, at the statement's deadline and when its
// interrupt check answers yes. A SELECT of catalog rows, an edge-table
// SELECT and a statement written with its own EXPLAIN of a write, DROP
// TABLE or ALTER TABLE are described as prepared, without running anything;
// a write without EXPLAIN is refused before anything runs.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "lang/compile/compiled_statement.h"
#include "lang/lang_error.h"
#include "lang/value/param_value.h"

namespace dravino::lang::explain {

// Prepares `text` with `params` ($1 first) and explains it by its kind. A
// parse or compile failure, a planning failure or a failed page is the
// answer; no partial text is returned.
LangResult<std::string> explain_sql(engine::database::Database& database, std::string_view text,
                                    std::span<const value::ParamValue> params,
                                    const engine::run::QueryBudget& budget = {},
                                    const engine::run::InterruptCheck* interrupt = nullptr);

// The text of a statement compiled to kind Text: an EXPLAIN settled at
// compile, or a predicated UPDATE or DELETE described by its planned query.
LangResult<std::string> settled_text(engine::database::Database& database, const compile::CompiledStatement& statement);

// The text of a compiled statement of kind Select or ExplainSelect, run to
// its last page; `notices` and `rebind_blockers` are those its preparation
// gave.
LangResult<std::string> explain_select(engine::database::Database& database,
                                       const compile::CompiledStatement& statement,
                                       std::span<const std::string> notices,
                                       std::span<const std::string> rebind_blockers,
                                       const engine::run::QueryBudget& budget = {},
                                       const engine::run::InterruptCheck* interrupt = nullptr);

// The same for the kinds Aggregate and ExplainAggregate.
LangResult<std::string> explain_aggregate(engine::database::Database& database,
                                          const compile::CompiledStatement& statement,
                                          std::span<const std::string> notices,
                                          std::span<const std::string> rebind_blockers,
                                          const engine::run::QueryBudget& budget = {},
                                          const engine::run::InterruptCheck* interrupt = nullptr);

}  // namespace dravino::lang::explain

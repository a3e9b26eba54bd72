// SqlDatabase: the SQL front door. `sql` takes a text the whole way (parse,
// compile against the live catalog, run, writes included) and needs the
// Database to itself; `run_read` runs a statement prepared earlier and
// refuses every write, so a reader that shares nothing with a writer may use
// it. Both dispatch on the compiled kind; row SELECTs, aggregates and the
// other reads run with unlimited budgets and no interruption, which reach
// compilation and writes only. Nothing is kept between calls.
#pragma once

#include <span>
#include <string_view>

#include "capi/api/sql_answer.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "lang/compile/prepared_sql.h"
#include "lang/lang_error.h"
#include "lang/value/param_value.h"

namespace dravino::capi::api {

using lang::LangResult;
using lang::compile::PreparedSql;

class SqlDatabase {
 public:
  // `catalog_changed`, when given, is set when the compiled statement is
  // one that changes the catalog (CREATE, ALTER or DROP of a table, edge
  // table, index, schema or property graph), whether or not its run
  // succeeded: the caller's plans must not outlive it. `interruption` may
  // be null.
  static LangResult<SqlAnswer> sql(engine::database::Database& database, std::string_view text,
                                   std::span<const lang::value::ParamValue> params,
                                   const engine::run::QueryBudget& budget,
                                   const engine::run::InterruptCheck* interruption, bool* catalog_changed = nullptr);

  // The statement is only borrowed: the caller may run it again.
  static LangResult<SqlAnswer> run_read(engine::database::Database& database, const PreparedSql& prepared);
};

// Whether running the statement changes the catalog, judged by what it
// compiled to rather than by its first word (a comment may come first).
bool changes_catalog(const lang::compile::CompiledStatement& compiled);

}  // namespace dravino::capi::api

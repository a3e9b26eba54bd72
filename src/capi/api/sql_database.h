// SqlDatabase: the SQL front door. `sql` takes a text the whole way (parse,
// compile against the live catalog, run, writes included) and needs the
// Database to itself; `run_read` runs a statement prepared earlier and
// refuses every write, so a reader that shares nothing with a writer may use
// it. Both dispatch on the compiled kind. Every statement, read or write,
// runs under its StatementLimits: its compilation and its run stop at the
// deadline and at the interrupt, and the rows of an answer are held against
// the ceiling on answer bytes (answer_rows.h). Nothing is kept between
// calls.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capi/api/held_rows.h"
#include "capi/api/sql_answer.h"
#include "capi/api/statement_limits.h"
#include "core/engine/database/database_fwd.h"
#include "lang/compile/prepared_sql.h"
#include "lang/lang_error.h"
#include "lang/value/param_value.h"

namespace dravino::capi::api {

using lang::LangResult;
using lang::compile::PreparedSql;

class SqlDatabase {
 public:
  // A statement compiled by `compile`, not yet run.
  struct Compiled {
    lang::compile::CompiledStatement statement;
    std::vector<std::string> notices;
  };

  // `catalog_changed`, when given, is set when the compiled statement is
  // one that changes the catalog (CREATE, ALTER or DROP of a table, edge
  // table, index, schema or property graph), whether or not its run
  // succeeded: the caller's plans must not outlive it.
  static LangResult<SqlAnswer> sql(engine::database::Database& database, std::string_view text,
                                   std::span<const lang::value::ParamValue> params, const StatementLimits& limits,
                                   bool* catalog_changed = nullptr);

  // The two halves of `sql`, for a caller that vets the compiled statement
  // before it runs (the service refuses its transaction barrier this way).
  static LangResult<Compiled> compile(engine::database::Database& database, std::string_view text,
                                      std::span<const lang::value::ParamValue> params, const StatementLimits& limits);
  static LangResult<SqlAnswer> run(engine::database::Database& database, Compiled compiled,
                                   const StatementLimits& limits);

  // The statement is only borrowed: the caller may run it again.
  static LangResult<SqlAnswer> run_read(engine::database::Database& database, const PreparedSql& prepared,
                                        const StatementLimits& limits);

  // A row SELECT (kind Select) run to its end in pages of `page_rows`
  // (1..8192, else the engine's invalid-input error before any page), under
  // `limits`, each row held in `rows` as its page is projected, so that no
  // page but the current one is held here: the cursor's road. Each row is
  // charged against the answer ceiling as the answer holds it. A catalog,
  // edge-table or GQL read holds the rows of its answer. Other kinds are
  // refused: an EXPLAIN "an EXPLAIN pages no rows: it is one text answer",
  // the rest "this statement is not a row SELECT and pages no rows".
  // Answers the output column names.
  static LangResult<std::vector<std::string>> run_paged(engine::database::Database& database,
                                                        const PreparedSql& prepared, uint64_t page_rows,
                                                        const StatementLimits& limits, HeldRows& rows);
};

// Whether running the statement changes the catalog, judged by what it
// compiled to rather than by its first word (a comment may come first).
bool changes_catalog(const lang::compile::CompiledStatement& compiled);

}  // namespace dravino::capi::api

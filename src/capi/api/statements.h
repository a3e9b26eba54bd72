// The statement roads of a handle, beneath the C calls that take SQL.
//
// query_sql answers rows. A repeated text comes from the plan cache and is
// re-bound to the new parameters; a plan is used only when it was compiled
// under the catalog generation read under the store mutex, so a catalog
// change that committed just before never meets a plan of the old catalog.
// A statement goes back into the cache only after its run and its check
// succeeded. A write is refused before it runs (a definition or a COMMIT
// commits as it goes, out of reach of a rollback); an EXPLAIN or a text
// runs afresh through the front door and is refused, naming the call to
// use.
//
// execute_sql answers a count of written rows in one write transaction; a
// statement that changes the catalog invalidates the plans before the
// writer lock is released.
//
// explain_text answers the EXPLAIN text of a statement on the read path,
// leaving the plan cache alone.
//
// A PreparedStatement keeps its text and compiles it at its first run,
// against the catalog of that run; later runs re-bind. The handle is not
// locked: one thread runs it at a time, and it is freed before its Db.
//
// Every road runs its statement under the handle's StatementLimits, read
// as the call starts: a call begun while the interrupt flag is set fails
// cancelled before it does anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capi/api/db.h"
#include "capi/api/sql_answer.h"
#include "capi/api/writer_guard.h"
#include "lang/compile/prepared_sql.h"
#include "lang/value/param_value.h"

namespace dravino::capi::api {

using ParamSpan = std::span<const lang::value::ParamValue>;

FfiResult<SqlAnswer::Rows> query_sql(Db& db, std::string_view text, ParamSpan params);

FfiResult<uint64_t> execute_sql(Db& db, std::string_view text, ParamSpan params);

FfiResult<std::string> explain_text(Db& db, std::string_view text, ParamSpan params);

struct PreparedStatement {
  Db& db;
  std::string text;
  std::optional<lang::compile::PreparedSql> compiled;  // empty until the first successful compile
  uint64_t compiled_under = 0;  // the catalog version `compiled` was compiled against

  // 2 before the first compile; then 1 when new parameters are written into
  // the same plan, 0 when each run compiles the kept statement again.
  int32_t rebindable() const;
};

// Parses the text only to refuse one that does not parse (or holds more
// than one statement); nothing is compiled.
FfiResult<std::unique_ptr<PreparedStatement>> prepare_statement(Db& db, std::string_view text);

// Compiles the statement on its first run (a failure leaves it
// uncompiled) and whenever the catalog `database` shows is of another
// version than the one it was compiled against (`catalog_version`), else
// re-binds it to `params`.
FfiResult<void> bind_prepared(PreparedStatement& statement, Database& database, uint64_t catalog_version,
                              ParamSpan params, const StatementLimits& limits);

// Runs the statement on the read path; a write is refused and writes
// nothing.
FfiResult<SqlAnswer::Rows> query_prepared(PreparedStatement& statement, ParamSpan params);

// Runs an already bound statement inside the caller's write guard and
// answers its count: a write runs on a copy, so the statement keeps its
// plan; rows and plans are refused as execute_sql refuses them.
FfiResult<uint64_t> run_prepared_write(WriterGuard& guard, const PreparedStatement& statement,
                                       const StatementLimits& limits);

}  // namespace dravino::capi::api

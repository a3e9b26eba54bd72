/*
 * Runs SQL for a handle, from text or from a prepared statement. The calls that read their own
 * limits stop at once if the interrupt flag is set. query_sql and query_prepared then get a plan
 * that fits the catalog of their read path, run it and let the statement checks judge the answer;
 * the first shares plans through the handle's cache, the second keeps its own in the statement.
 * execute_sql hands its text whole to the front door inside a write transaction, while
 * run_prepared_write relies on its caller for the guard, the limits and a bound plan.
 */
#include "capi/api/statements.h"

#include "capi/api/sql_database.h"
#include "capi/api/statement_checks.h"
#include "lang/explain/explain_sql.h"
#include "lang/explain/prepare_sql.h"
#include "lang/parse/parse_one.h"

namespace dravino::capi::api {

namespace {

using lang::compile::CompiledKind;
using lang::compile::CompiledStatement;
using lang::compile::PreparedSql;

FfiError lang_failure(lang::LangError e) { return FfiError::lang(std::move(e)); }

// The kinds the reading road runs and the plan cache keeps.
bool answers_rows(CompiledKind kind) {
  // A kind not listed is never cached: unless it is a write, query_sql sends its text through the
  // front door and refuses by the answer that comes back.
  switch (kind) {
    case CompiledKind::Select:
    case CompiledKind::Aggregate:
    case CompiledKind::CatalogRows:
    case CompiledKind::Gql:
    case CompiledKind::EdgeSelect: return true;
    default: return false;
  }
}

// An EXPLAIN or a text, run the whole way so that its refusal names the
// call to use. Neither writes.
FfiResult<SqlAnswer::Rows> refuse_after_running(Db::ReadPath& path, std::string_view text, ParamSpan params,
                                                const StatementLimits& limits) {
  auto answer = SqlDatabase::sql(path.database, text, params, limits);
  if (!answer) return std::unexpected(lang_failure(std::move(answer.error())));
  return check_query_statement(std::move(*answer), text, "dravino_query");
}

}  // namespace

FfiResult<SqlAnswer::Rows> query_sql(Db& db, std::string_view text, ParamSpan params) {
  const StatementLimits limits = db.statement_limits();
  if (auto started = limits.check_started(); !started) return std::unexpected(std::move(started.error()));
  const uint64_t taken_under = db.catalog_generation();
  auto cached = db.take_plan(text, taken_under);
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  // The version read before the read path may be older than the catalog
  // the path shows; only a plan of the catalog read here may run.
  const uint64_t version = path->catalog_version(db);
  std::optional<PreparedSql> prepared;
  // A plan taken under generation 7 is dropped when the path shows 8, and the text is compiled
  // again below. Re-binding it would only change parameters, not the tables and indexes it was
  // planned on.
  if (version != taken_under) cached.reset();
  if (cached) {
    // A failed re-bind ends the call before keep_plan, so a plan whose parameters were refused
    // does not return to the cache.
    if (auto r = CompiledStatement::rebind(*cached, path->database, params); !r) {
      return std::unexpected(lang_failure(std::move(r.error())));
    }
    prepared = std::move(cached);
  } else {
    auto compiled = lang::explain::prepare_sql(path->database, text, params, limits.budget, &limits.interrupted);
    if (!compiled) return std::unexpected(lang_failure(std::move(compiled.error())));
    prepared = std::move(*compiled);
  }
  // Tested before answers_rows, which is false for a write too: the fallback there runs the text,
  // and a write must be refused unrun.
  if (prepared->compiled.kind == CompiledKind::Write) {
    return std::unexpected(query_write_refusal(prepared->compiled, text, "dravino_query"));
  }
  if (!answers_rows(prepared->compiled.kind)) {
    // The front door compiles the text anew, so this plan has no further use.
    prepared.reset();
    return refuse_after_running(*path, text, params, limits);
  }
  auto answer = SqlDatabase::run_read(path->database, *prepared, limits);
  if (!answer) return std::unexpected(lang_failure(std::move(answer.error())));
  auto rows = check_query_statement(std::move(*answer), text, "dravino_query");
  if (!rows) return rows;
  path->release();
  // Filed under the version read from the path while it was held, not one read after the release:
  // a catalog change in between must not make this plan look current.
  db.keep_plan(text, version, std::move(*prepared));
  return rows;
}

FfiResult<uint64_t> execute_sql(Db& db, std::string_view text, ParamSpan params) {
  const StatementLimits limits = db.statement_limits();
  if (auto started = limits.check_started(); !started) return std::unexpected(std::move(started.error()));
  // Filled in by the front door while the transaction's work runs, even if the statement then
  // fails. write_transaction therefore gets its address, as the value is not known when the call
  // is made.
  bool catalog_changed = false;
  return write_transaction(
      db,
      [&](Database& database) -> FfiResult<uint64_t> {
        auto answer = SqlDatabase::sql(database, text, params, limits, &catalog_changed);
        if (!answer) return std::unexpected(lang_failure(std::move(answer.error())));
        // A refused answer becomes the error of the work itself, so write_transaction sees a
        // failure and not a count.
        return check_execute_statement(std::move(*answer), text, "dravino_execute");
      },
      &catalog_changed);
}

FfiResult<std::string> explain_text(Db& db, std::string_view text, ParamSpan params) {
  const StatementLimits limits = db.statement_limits();
  if (auto started = limits.check_started(); !started) return std::unexpected(std::move(started.error()));
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  // No catalog version is read here, because no plan outlives the call.
  auto explained = lang::explain::explain_sql(path->database, text, params, limits.budget, &limits.interrupted);
  if (!explained) return std::unexpected(lang_failure(std::move(explained.error())));
  return std::move(*explained);
}

int32_t PreparedStatement::rebindable() const {
  // Also the answer after bind_prepared has dropped a plan of an older catalog and the new compile
  // failed.
  if (!compiled) return 2;
  // A write other than a row write compiles again at every run
  // (CompiledStatement::rebind); the answer of every other kind is whether
  // anything was folded.
  if (compiled->compiled.kind == CompiledKind::Write) return lang::compile::rebinds_in_place(*compiled) ? 1 : 0;
  return compiled->rebind_blockers.empty() ? 1 : 0;
}

FfiResult<std::unique_ptr<PreparedStatement>> prepare_statement(Db& db, std::string_view text) {
  // The parse result is thrown away. A text that parses but names an unknown table is accepted
  // here and fails at its first run.
  if (auto parsed = lang::parse::parse_one(text); !parsed) return std::unexpected(lang_failure(std::move(parsed.error())));
  return std::make_unique<PreparedStatement>(PreparedStatement{db, std::string(text), std::nullopt});
}

// Compiled under version 4 and run under 5, the plan is dropped and the text compiled again; under
// 4 it is only re-bound. On success `compiled` is always set, which query_prepared and
// run_prepared_write count on when they dereference it.
FfiResult<void> bind_prepared(PreparedStatement& statement, Database& database, uint64_t catalog_version,
                              ParamSpan params, const StatementLimits& limits) {
  // A plan of another catalog names tables and indexes as they were.
  if (statement.compiled && statement.compiled_under != catalog_version) statement.compiled.reset();
  if (statement.compiled) {
    if (auto r = CompiledStatement::rebind(*statement.compiled, database, params); !r) {
      return std::unexpected(lang_failure(std::move(r.error())));
    }
    return {};
  }
  auto compiled = lang::explain::prepare_sql(database, statement.text, params, limits.budget, &limits.interrupted);
  if (!compiled) return std::unexpected(lang_failure(std::move(compiled.error())));
  // The plan and its version are set together, and only after a successful compile, so
  // `compiled_under` always describes the plan held.
  statement.compiled = std::move(*compiled);
  statement.compiled_under = catalog_version;
  return {};
}

FfiResult<SqlAnswer::Rows> query_prepared(PreparedStatement& statement, ParamSpan params) {
  const StatementLimits limits = statement.db.statement_limits();
  if (auto started = limits.check_started(); !started) return std::unexpected(std::move(started.error()));
  auto path = statement.db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto bound = bind_prepared(statement, path->database, path->catalog_version(statement.db), params, limits);
      !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  const PreparedSql& prepared = *statement.compiled;
  // Refused after binding, so the compiled write stays in the statement and a later execute can
  // re-bind it.
  if (prepared.compiled.kind == CompiledKind::Write) {
    return std::unexpected(query_write_refusal(prepared.compiled, statement.text, "dravino_stmt_query"));
  }
  auto answer = SqlDatabase::run_read(path->database, prepared, limits);
  if (!answer) return std::unexpected(lang_failure(std::move(answer.error())));
  return check_query_statement(std::move(*answer), statement.text, "dravino_stmt_query");
}

// Needs a bind_prepared that succeeded against the guard's database: the plan is dereferenced
// unchecked, and its version is not compared here.
FfiResult<uint64_t> run_prepared_write(WriterGuard& guard, const PreparedStatement& statement,
                                       const StatementLimits& limits) {
  const PreparedSql& prepared = *statement.compiled;
  // SqlDatabase::run consumes what it is given, hence the copies of the statement and its notices.
  // Other kinds take the borrowing read road, and the check then refuses their rows or text.
  auto answer = prepared.compiled.kind == CompiledKind::Write
                    ? SqlDatabase::run(guard.database(), {lang::compile::run_copy(prepared.compiled), prepared.notices}, limits)
                    : SqlDatabase::run_read(guard.database(), prepared, limits);
  if (!answer) return std::unexpected(lang_failure(std::move(answer.error())));
  return check_execute_statement(std::move(*answer), statement.text, "dravino_stmt_execute");
}

}  // namespace dravino::capi::api

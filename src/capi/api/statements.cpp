#include "capi/api/statements.h"

#include "capi/api/sql_database.h"
#include "capi/api/statement_checks.h"
#include "capi/api/writer_guard.h"
#include "lang/explain/prepare_sql.h"
#include "lang/local_ef_search.h"

namespace dravino::capi::api {

namespace {

using lang::compile::CompiledKind;
using lang::compile::CompiledStatement;

FfiError lang_failure(lang::LangError e) { return FfiError::lang(std::move(e)); }

// The kinds the reading road runs and the plan cache keeps.
bool answers_rows(CompiledKind kind) {
  switch (kind) {
    case CompiledKind::Select:
    case CompiledKind::Aggregate:
    case CompiledKind::CatalogRows:
    case CompiledKind::Gql:
    case CompiledKind::EdgeSelect: return true;
    default: return false;
  }
}

// A statement that is not a row query, run the whole way so that its
// refusal names the call to use; what it wrote is undone.
FfiResult<SqlAnswer::Rows> refuse_after_running(Db& db, Db::ReadPath& path, std::string_view text,
                                                std::span<const lang::value::ParamValue> params) {
  bool catalog_changed = false;
  auto answer = SqlDatabase::sql(path.database, text, params, engine::run::QueryBudget{}, nullptr, &catalog_changed);
  FfiResult<SqlAnswer::Rows> checked =
      answer ? check_query_statement(std::move(*answer), text) : std::unexpected(lang_failure(std::move(answer.error())));
  if (!checked) {
    (void)path.database.rollback();
    lang::local_ef_search().reset();
  }
  // A definition commits before its catalog change, which no rollback
  // undoes: the plans of the old catalog go as they do for execute_sql.
  if (catalog_changed) db.advance_catalog_generation();
  path.lock.unlock();
  if (catalog_changed) db.drop_plans();
  return checked;
}

}  // namespace

FfiResult<SqlAnswer::Rows> query_sql(Db& db, std::string_view text, std::span<const lang::value::ParamValue> params) {
  const uint64_t taken_under = db.catalog_generation();
  auto cached = db.take_plan(text, taken_under);
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  // The generation read before the lock may be older than the catalog the
  // lock now shows; only a plan of the catalog read here may run.
  const uint64_t version = db.catalog_generation();
  std::optional<lang::compile::PreparedSql> prepared;
  if (version != taken_under) cached.reset();
  if (cached) {
    if (auto r = CompiledStatement::rebind(*cached, path->database, params); !r) {
      return std::unexpected(lang_failure(std::move(r.error())));
    }
    prepared = std::move(cached);
  } else {
    auto compiled = lang::explain::prepare_sql(path->database, text, params, engine::run::QueryBudget{}, nullptr);
    if (!compiled) return std::unexpected(lang_failure(std::move(compiled.error())));
    prepared = std::move(*compiled);
  }
  if (!answers_rows(prepared->compiled.kind)) {
    prepared.reset();
    return refuse_after_running(db, *path, text, params);
  }
  auto answer = SqlDatabase::run_read(path->database, *prepared);
  if (!answer) return std::unexpected(lang_failure(std::move(answer.error())));
  auto rows = check_query_statement(std::move(*answer), text);
  if (!rows) return rows;
  path->lock.unlock();
  db.keep_plan(text, version, std::move(*prepared));
  return rows;
}

FfiResult<uint64_t> execute_sql(Db& db, std::string_view text, std::span<const lang::value::ParamValue> params) {
  bool catalog_changed = false;
  return write_transaction(
      db,
      [&](Database& database) -> FfiResult<uint64_t> {
        auto answer =
            SqlDatabase::sql(database, text, params, engine::run::QueryBudget{}, nullptr, &catalog_changed);
        if (!answer) return std::unexpected(lang_failure(std::move(answer.error())));
        return check_execute_statement(std::move(*answer), text);
      },
      catalog_changed);
}

}  // namespace dravino::capi::api

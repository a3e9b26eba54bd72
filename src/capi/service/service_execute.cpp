#include "capi/service/service_execute.h"

#include <optional>
#include <vector>

#include "capi/api/sql_database.h"
#include "capi/api/statement_checks.h"
#include "capi/service/statement_barrier.h"
#include "lang/value/param_value.h"

namespace dravino::capi::service {

namespace {

using lang::compile::PreparedSql;

// Whether the statement changed the catalog, so plans made before it must
// not run again.
bool changes_catalog(const lang::compile::CompiledStatement& compiled, std::string_view sql) {
  if (api::changes_catalog(compiled)) return true;
  auto word = first_word(sql);
  return word == "CREATE" || word == "ALTER" || word == "DROP";
}

// The count of a statement that ran, or its refusal when it answered rows
// or a plan.
ServiceResult<uint64_t> count_of(api::WriterGuard& guard, std::string_view sql, api::SqlAnswer answer,
                                 GuardOwner owner) {
  // Only a count of rows is a write the feed tells of: a statement that
  // answers a notice (CREATE TABLE, say) changed no row.
  const bool counted = std::holds_alternative<api::SqlAnswer::RowsAffected>(answer.value);
  const std::string_view call = owner == GuardOwner::TransactionHandle ? "dravino_tx_execute" : "dravino_execute";
  auto affected = api::check_execute_statement(std::move(answer), sql, call);
  if (!affected) return std::unexpected(ServiceError::refused(affected.error().message()));
  if (guard.service() != nullptr && counted) guard.capture().note_statement(*affected);
  return *affected;
}

// A statement compiled for this call alone.
ServiceResult<uint64_t> run_once(api::WriterGuard& guard, std::string_view sql, api::SqlDatabase::Compiled compiled,
                                 const api::StatementLimits& limits, GuardOwner owner) {
  const bool catalog_change = changes_catalog(compiled.statement, sql);
  if (catalog_change) guard.may_change_catalog();
  auto answer = api::SqlDatabase::run(guard.database(), std::move(compiled), limits);
  if (!answer) return std::unexpected(ServiceError::lang(std::move(answer.error())));
  auto affected = count_of(guard, sql, std::move(*answer), owner);
  if (catalog_change) guard.db().drop_plans();
  return affected;
}

}  // namespace

ServiceResult<uint64_t> service_execute(api::WriterGuard& guard, std::string_view sql,
                                        std::span<const JsonValue> params, GuardOwner owner) {
  const std::vector<lang::value::ParamValue> values = api::params_to_values(params);

  api::ServiceState* service = guard.service();
  const bool barrier = service != nullptr || owner == GuardOwner::TransactionHandle;
  auto refuse = [service](std::string_view keyword) {
    return std::unexpected(
        ServiceError::refused(service != nullptr ? barrier_message(keyword) : handle_barrier_message(keyword)));
  };
  if (barrier) {
    if (auto keyword = barrier_keyword(first_word(sql))) return refuse(*keyword);
  }
  const api::StatementLimits limits = guard.db().statement_limits();
  if (auto started = limits.check_started(); !started) {
    return std::unexpected(ServiceError::query(engine::run::QueryError::cancelled()));
  }

  // A row write that ran before under this catalog is re-bound in place
  // rather than compiled again; it never changes the catalog.
  const uint64_t generation = guard.db().catalog_generation();
  std::optional<PreparedSql> kept = guard.db().take_write_plan(sql, generation);
  if (kept) {
    if (auto r = lang::compile::CompiledStatement::rebind(*kept, guard.database(), values); !r) {
      return std::unexpected(ServiceError::lang(std::move(r.error())));
    }
  } else {
    auto compiled = api::SqlDatabase::compile(guard.database(), sql, values, limits);
    if (!compiled) return std::unexpected(ServiceError::lang(std::move(compiled.error())));
    if (barrier) {
      if (auto keyword = barrier_keyword(compiled->statement)) return refuse(*keyword);
    } else if (barrier_keyword(compiled->statement) == "ROLLBACK") {
      return std::unexpected(ServiceError::refused(single_rollback_message("dravino_execute")));
    }
    const auto* write = std::get_if<lang::compile::WriteStatement>(&compiled->statement.payload);
    if (compiled->statement.kind != lang::compile::CompiledKind::Write || !write ||
        !lang::compile::writes_rows_in_place(*write) || !compiled->statement.fold_notes.empty()) {
      return run_once(guard, sql, std::move(*compiled), limits, owner);
    }
    kept = PreparedSql{std::move(compiled->statement), std::move(compiled->notices), {}, std::nullopt};
  }
  // The write runs on a copy: the kept statement stays whole for the next.
  auto answer = api::SqlDatabase::run(guard.database(), {lang::compile::run_copy(kept->compiled), kept->notices}, limits);
  if (!answer) return std::unexpected(ServiceError::lang(std::move(answer.error())));
  auto affected = count_of(guard, sql, std::move(*answer), owner);
  if (affected) guard.db().keep_write_plan(sql, generation, std::move(*kept));
  return affected;
}

}  // namespace dravino::capi::service

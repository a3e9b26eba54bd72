#include "capi/service/service_execute.h"

#include <vector>

#include "capi/api/sql_database.h"
#include "capi/api/statement_checks.h"
#include "capi/service/statement_barrier.h"
#include "lang/value/param_value.h"

namespace dravino::capi::service {

namespace {

// Whether the statement changed the catalog, so plans made before it must
// not run again.
bool changes_catalog(const lang::compile::CompiledStatement& compiled, std::string_view sql) {
  if (api::changes_catalog(compiled)) return true;
  auto word = first_word(sql);
  return word == "CREATE" || word == "ALTER" || word == "DROP";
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

  auto compiled = api::SqlDatabase::compile(guard.database(), sql, values, limits);
  if (!compiled) return std::unexpected(ServiceError::lang(std::move(compiled.error())));
  if (barrier) {
    if (auto keyword = barrier_keyword(compiled->statement)) return refuse(*keyword);
  }
  const bool catalog_change = changes_catalog(compiled->statement, sql);
  if (catalog_change) guard.may_change_catalog();
  auto answer = api::SqlDatabase::run(guard.database(), std::move(*compiled), limits);
  if (!answer) return std::unexpected(ServiceError::lang(std::move(answer.error())));
  // Only a count of rows is a write the feed tells of: a statement that
  // answers a notice (CREATE TABLE, say) changed no row.
  const bool counted = std::holds_alternative<api::SqlAnswer::RowsAffected>(answer->value);
  const std::string_view call = owner == GuardOwner::TransactionHandle ? "dravino_tx_execute" : "dravino_execute";
  auto affected = api::check_execute_statement(std::move(*answer), sql, call);
  if (!affected) return std::unexpected(ServiceError::refused(affected.error().message()));
  if (service != nullptr && counted) guard.capture().note_statement(*affected);
  if (catalog_change) guard.db().drop_plans();
  return *affected;
}

}  // namespace dravino::capi::service

/*
 * Runs a prepared statement in steps whose order matters: text barrier, interrupt check, binding,
 * compiled barrier, then the write. Each step returns its error at once, so nothing runs after a
 * refusal.
 */
#include "capi/service/prepared_execute.h"

#include <vector>

#include "capi/api/sql_database.h"
#include "capi/api/statement_checks.h"
#include "capi/service/service_error.h"
#include "capi/service/statement_barrier.h"

namespace dravino::capi::service {

namespace {

api::FfiError barrier_refusal(std::string_view keyword) {
  return ServiceError::refused(barrier_message(keyword)).to_ffi();
}

}  // namespace

api::FfiResult<uint64_t> execute_prepared(api::WriterGuard& guard, api::PreparedStatement& statement,
                                          std::span<const JsonValue> params, bool& catalog_changed) {
  const std::vector<lang::value::ParamValue> values = api::params_to_values(params);
  api::ServiceState* service = guard.service();
  if (service != nullptr) {
    if (auto keyword = barrier_keyword(first_word(statement.text))) return std::unexpected(barrier_refusal(*keyword));
  }
  const api::StatementLimits limits = guard.db().statement_limits();
  if (auto started = limits.check_started(); !started) return std::unexpected(std::move(started.error()));
  if (auto bound =
          api::bind_prepared(statement, guard.database(), guard.db().catalog_generation(), values, limits);
      !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  const auto& compiled = statement.compiled->compiled;
  // Set before the second barrier and the run, so it stands even if either fails. Earlier returns
  // leave the caller's variable untouched, so the caller must initialise it.
  catalog_changed = api::changes_catalog(compiled);
  if (service != nullptr) {
    if (auto keyword = barrier_keyword(compiled)) return std::unexpected(barrier_refusal(*keyword));
  }
  auto affected = api::run_prepared_write(guard, statement, limits);
  if (!affected) return affected;
  // Only a successful run on a service handle is noted in the guard's capture.
  if (service != nullptr) guard.capture().note_statement(*affected);
  return affected;
}

}  // namespace dravino::capi::service

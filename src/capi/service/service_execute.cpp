#include "capi/service/service_execute.h"

#include <vector>

#include "capi/service/statement_barrier.h"
#include "lang/explain/prepare_sql.h"
#include "lang/lower/write_executor.h"
#include "lang/value/param_value.h"

namespace dravino::capi::service {

namespace {

using lang::compile::CompiledKind;
using lang::compile::WriteKind;

// Whether the statement changed the catalog, so plans made before it must
// not run again.
bool changes_catalog(const lang::compile::CompiledStatement& compiled, std::string_view sql) {
  if (compiled.kind == CompiledKind::Write) {
    switch (std::get<lang::compile::WriteStatement>(compiled.payload).kind()) {
      case WriteKind::CreateTable:
      case WriteKind::AlterTable:
      case WriteKind::CreateIndex:
      case WriteKind::DropIndex:
      case WriteKind::CreateSchema:
      case WriteKind::DropSchema:
      case WriteKind::DropTable:
      case WriteKind::CreateEdgeTable:
      case WriteKind::CreatePropertyGraph:
      case WriteKind::DropPropertyGraph: return true;
      default: break;
    }
  }
  auto word = first_word(sql);
  return word == "CREATE" || word == "ALTER" || word == "DROP";
}

// The compiled statement run as the execute calls accept it: a write
// answers its count (a notice counts 0); rows and plans are refused before
// they run.
ServiceResult<uint64_t> run_for_execute(lang::explain::PreparedSql prepared, api::Database& database,
                                        const engine::run::QueryBudget& budget) {
  switch (prepared.compiled.kind) {
    case CompiledKind::Write: break;
    case CompiledKind::Text:
    case CompiledKind::ExplainSelect:
    case CompiledKind::ExplainAggregate:
    case CompiledKind::ExplainGql:
      return std::unexpected(ServiceError::refused("an EXPLAIN returns a plan: use Db::explain"));
    default: return std::unexpected(ServiceError::refused("the statement returns rows: use Db::query or Db::stream"));
  }
  auto outcome = lang::lower::execute_write(std::get<lang::compile::WriteStatement>(std::move(prepared.compiled.payload)),
                                            database, std::move(prepared.notices), budget);
  if (!outcome) return std::unexpected(ServiceError::lang(std::move(outcome.error())));
  if (const auto* rows = std::get_if<lang::compile::WriteOutcome::Rows>(&outcome->value)) return rows->count;
  return 0;
}

}  // namespace

ServiceResult<uint64_t> service_execute(api::WriterGuard& guard, std::string_view sql,
                                        std::span<const JsonValue> params) {
  std::vector<lang::value::ParamValue> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(lang::value::ParamValue::from_json(param));

  api::ServiceState* service = guard.service();
  engine::run::QueryBudget budget;
  engine::run::InterruptCheck interrupted = [] { return false; };
  if (service != nullptr) {
    if (auto keyword = barrier_keyword(first_word(sql))) {
      return std::unexpected(ServiceError::refused(barrier_message(*keyword)));
    }
    budget.deadline = statement_deadline(engine::run::MonotonicClock::now(), service->statement_timeout_us.load());
    interrupted = [flag = service->interrupt] { return flag->load(std::memory_order_relaxed); };
  }

  auto prepared = lang::explain::prepare_sql(guard.database(), sql, values, budget, &interrupted);
  if (!prepared) return std::unexpected(ServiceError::lang(std::move(prepared.error())));
  if (service != nullptr) {
    if (auto keyword = barrier_keyword(prepared->compiled)) {
      return std::unexpected(ServiceError::refused(barrier_message(*keyword)));
    }
  }
  const bool catalog_change = changes_catalog(prepared->compiled, sql);
  if (catalog_change) guard.may_change_catalog();
  auto affected = run_for_execute(std::move(*prepared), guard.database(), budget);
  if (!affected) return affected;
  if (service != nullptr) guard.capture().note_statement(*affected);
  if (catalog_change) guard.db().drop_plans();
  return affected;
}

}  // namespace dravino::capi::service

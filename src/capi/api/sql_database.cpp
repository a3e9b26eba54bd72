#include "capi/api/sql_database.h"


#include "core/engine/query/plan/drive_query_page.h"
#include "core/kernel/fault.h"
#include "lang/compile/compile_statement.h"
#include "lang/explain/explain_gql.h"
#include "lang/explain/explain_sql.h"
#include "lang/gql/page_run.h"
#include "lang/gql/result_row.h"
#include "lang/lower/aggregate_rows.h"
#include "lang/lower/edge_table_select.h"
#include "lang/lower/row_projection.h"
#include "lang/lower/select_lowering.h"
#include "lang/lower/write_executor.h"
#include "lang/parse/parse_one.h"

namespace dravino::capi::api {

namespace {

using lang::LangError;
using lang::compile::CompiledAggregate;
using lang::compile::CompiledGql;
using lang::compile::CompiledKind;
using lang::compile::CompiledSelect;
using lang::compile::CompiledStatement;
using lang::compile::WriteKind;
using lang::compile::WriteOutcome;
using lang::compile::WriteStatement;

// Every row of the select, in page order, handed to `take` as it is
// projected; pages of `page_rows`.
template <typename Take>
LangResult<void> each_select_row(engine::database::Database& database, const CompiledSelect& select,
                                 uint64_t page_rows, Take&& take) {
  return lang::lower::with_select_query(
      select, database, [&](engine::query::plan::PreparedQuery& query) -> LangResult<void> {
        for (;;) {
          auto page = engine::query::plan::drive_query_page(page_rows, query, engine::run::QueryBudget{}, nullptr);
          if (!page) return std::unexpected(LangError::from_query(std::move(page.error())));
          for (auto& row : page->rows) {
            auto projected = lang::lower::project_row(select, database, std::move(row));
            if (!projected) return std::unexpected(std::move(projected.error()));
            take(std::move(projected->values));
          }
          if (page->done || page->rows.empty()) return {};
        }
      });
}

LangResult<SqlAnswer> run_select(engine::database::Database& database, const CompiledSelect& select) {
  SqlAnswer::Rows answer{select.columns, {}};
  auto run = each_select_row(database, select, lang::lower::kSelectPageRows,
                             [&](std::vector<lang::value::RowValue> row) { answer.rows.push_back(std::move(row)); });
  if (!run) return std::unexpected(std::move(run.error()));
  return SqlAnswer{std::move(answer)};
}

LangResult<SqlAnswer> run_aggregate(engine::database::Database& database, const CompiledAggregate& aggregate) {
  auto rows = lang::lower::aggregate_select_rows(database, aggregate);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return SqlAnswer{SqlAnswer::Rows{aggregate.columns, std::move(*rows)}};
}

// The rows built while the statement compiled.
SqlAnswer::Rows catalog_rows(const lang::compile::CatalogRows& catalog) {
  lang::value::RowAnswer answer = catalog.run();
  return SqlAnswer::Rows{std::move(answer.columns), std::move(answer.rows)};
}

// The edges of one end, read now.
LangResult<SqlAnswer::Rows> edge_rows(engine::database::Database& database, const lang::compile::EdgeSelect& select) {
  auto answer = lang::lower::run_edge_table_select(select, database);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return SqlAnswer::Rows{std::move(answer->columns), std::move(answer->rows)};
}

LangResult<SqlAnswer::Rows> run_gql(engine::database::Database& database, const CompiledGql& gql) {
  const lang::gql::GqlPlan& plan = *gql.plan;
  SqlAnswer::Rows answer{plan.column_names, {}};
  auto run = lang::gql::run_gql_page(plan, database, gql.params, lang::gql::kLargestGqlPage,
                                     lang::gql::gql_statement_budget(), nullptr,
                                     [&](const lang::gql::GqlPage& page) -> LangResult<void> {
                                       for (const auto& row : page.rows) {
                                         auto values =
                                             lang::gql::gql_row_to_sql(plan.column_names, plan.column_types, row);
                                         if (!values) return std::unexpected(std::move(values.error()));
                                         answer.rows.push_back(std::move(*values));
                                       }
                                       return {};
                                     });
  if (!run) return std::unexpected(std::move(run.error()));
  return answer;
}

LangResult<SqlAnswer> explain_answer(LangResult<std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return SqlAnswer{SqlAnswer::Text{std::move(*text)}};
}

// The kinds both roads run alike but a write and a text. An EXPLAIN runs
// its statement and reports it with the notices and re-bind blockers of its
// preparation.
LangResult<SqlAnswer> run_reading_kind(engine::database::Database& database, const CompiledStatement& compiled,
                                       std::span<const std::string> notices,
                                       std::span<const std::string> rebind_blockers) {
  switch (compiled.kind) {
    case CompiledKind::Select: return run_select(database, std::get<CompiledSelect>(compiled.payload));
    case CompiledKind::Aggregate: return run_aggregate(database, std::get<CompiledAggregate>(compiled.payload));
    case CompiledKind::ExplainSelect:
      return explain_answer(lang::explain::explain_select(database, compiled, notices, rebind_blockers));
    case CompiledKind::ExplainAggregate:
      return explain_answer(lang::explain::explain_aggregate(database, compiled, notices, rebind_blockers));
    case CompiledKind::CatalogRows: {
      const auto& catalog = std::get<lang::compile::CatalogRows>(compiled.payload);
      if (catalog.explain_only) return SqlAnswer{SqlAnswer::Text{catalog.explain()}};
      return SqlAnswer{catalog_rows(catalog)};
    }
    case CompiledKind::EdgeSelect: {
      auto rows = edge_rows(database, std::get<lang::compile::EdgeSelect>(compiled.payload));
      if (!rows) return std::unexpected(std::move(rows.error()));
      return SqlAnswer{std::move(*rows)};
    }
    case CompiledKind::Gql: {
      auto rows = run_gql(database, std::get<CompiledGql>(compiled.payload));
      if (!rows) return std::unexpected(std::move(rows.error()));
      return SqlAnswer{std::move(*rows)};
    }
    case CompiledKind::ExplainGql: {
      const auto& gql = std::get<CompiledGql>(compiled.payload);
      return explain_answer(lang::explain::explain_gql(database, *gql.plan, gql.params, notices));
    }
    case CompiledKind::Write:
    case CompiledKind::Text: break;
  }
  kernel::fault("a write or a text reached the reading dispatch");
}

LangResult<SqlAnswer> text_answer(engine::database::Database& database, const CompiledStatement& compiled) {
  return explain_answer(lang::explain::settled_text(database, compiled));
}

SqlAnswer write_answer(WriteOutcome outcome) {
  if (auto* rows = std::get_if<WriteOutcome::Rows>(&outcome.value)) return SqlAnswer{SqlAnswer::RowsAffected{rows->count}};
  return SqlAnswer{SqlAnswer::Notice{std::move(std::get<WriteOutcome::Notice>(outcome.value).text)}};
}

}  // namespace

bool changes_catalog(const CompiledStatement& compiled) {
  const auto* write = std::get_if<WriteStatement>(&compiled.payload);
  if (compiled.kind != CompiledKind::Write || !write) return false;
  switch (write->kind()) {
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
    default: return false;
  }
}

LangResult<SqlAnswer> SqlDatabase::sql(engine::database::Database& database, std::string_view text,
                                       std::span<const lang::value::ParamValue> params,
                                       const engine::run::QueryBudget& budget,
                                       const engine::run::InterruptCheck* interruption, bool* catalog_changed) {
  auto compiled = compile(database, text, params, budget, interruption);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  if (catalog_changed) *catalog_changed = changes_catalog(compiled->statement);
  return run(database, std::move(*compiled), budget);
}

LangResult<SqlDatabase::Compiled> SqlDatabase::compile(engine::database::Database& database, std::string_view text,
                                                       std::span<const lang::value::ParamValue> params,
                                                       const engine::run::QueryBudget& budget,
                                                       const engine::run::InterruptCheck* interruption) {
  auto statement = lang::parse::parse_one(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<std::string> notices;
  auto compiled =
      lang::compile::compile_statement(std::move(*statement), database, params, notices, budget, interruption);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return Compiled{std::move(*compiled), std::move(notices)};
}

LangResult<SqlAnswer> SqlDatabase::run(engine::database::Database& database, Compiled compiled,
                                       const engine::run::QueryBudget& budget) {
  CompiledStatement& statement = compiled.statement;
  switch (statement.kind) {
    case CompiledKind::Write: {
      auto outcome = lang::lower::execute_write(std::get<WriteStatement>(std::move(statement.payload)), database,
                                                std::move(compiled.notices), budget);
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      return write_answer(std::move(*outcome));
    }
    case CompiledKind::Text: return text_answer(database, statement);
    default: return run_reading_kind(database, statement, compiled.notices, statement.fold_notes);
  }
}

LangResult<SqlAnswer> SqlDatabase::run_read(engine::database::Database& database, const PreparedSql& prepared) {
  switch (prepared.compiled.kind) {
    case CompiledKind::Write:
      return std::unexpected(LangError::unsupported(
          "a writing statement runs through `dravino_execute`, which takes the mutable borrow one writer needs"));
    case CompiledKind::Text: return text_answer(database, prepared.compiled);
    default: return run_reading_kind(database, prepared.compiled, prepared.notices, prepared.rebind_blockers);
  }
}

LangResult<std::vector<std::string>> SqlDatabase::run_paged(engine::database::Database& database,
                                                            const PreparedSql& prepared, uint64_t page_rows,
                                                            const RowSink& sink) {
  const auto rows_of = [&](LangResult<SqlAnswer::Rows> rows) -> LangResult<std::vector<std::string>> {
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const auto& row : rows->rows) sink(row);
    return std::move(rows->columns);
  };
  switch (prepared.compiled.kind) {
    case CompiledKind::Select: {
      const auto& select = std::get<CompiledSelect>(prepared.compiled.payload);
      auto run = each_select_row(database, select, page_rows,
                                 [&](const std::vector<lang::value::RowValue>& row) { sink(row); });
      if (!run) return std::unexpected(std::move(run.error()));
      return select.columns;
    }
    case CompiledKind::ExplainSelect:
      return std::unexpected(LangError::unsupported("an EXPLAIN pages no rows: it is one text answer"));
    case CompiledKind::CatalogRows: {
      const auto& catalog = std::get<lang::compile::CatalogRows>(prepared.compiled.payload);
      if (catalog.explain_only) {
        return std::unexpected(LangError::unsupported("an EXPLAIN pages no rows: it is one text answer"));
      }
      return rows_of(catalog_rows(catalog));
    }
    case CompiledKind::EdgeSelect:
      return rows_of(edge_rows(database, std::get<lang::compile::EdgeSelect>(prepared.compiled.payload)));
    case CompiledKind::Gql: return rows_of(run_gql(database, std::get<CompiledGql>(prepared.compiled.payload)));
    default: return std::unexpected(LangError::unsupported("this statement is not a row SELECT and pages no rows"));
  }
}

}  // namespace dravino::capi::api

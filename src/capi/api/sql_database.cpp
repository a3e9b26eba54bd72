/*
 * Compiles and runs SQL statements and shapes what they give into one answer. Compiling parses a
 * single statement and gathers its notices; running picks a road by the statement's kind: writes
 * go to the write executor, settled texts are wrapped as they come, and the kinds that read share
 * one dispatch, whether the statement was just compiled or prepared earlier. A separate paged road
 * fills the held rows of a query cursor. Rows are charged against the answer ceiling through
 * AnswerRows, and failures travel up as values, so each step checks its result before the next one
 * starts.
 */
#include "capi/api/sql_database.h"

#include "capi/api/answer_rows.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/entity_rows_page.h"
#include "core/engine/run/candidate_pages.h"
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

// The rows of a select whose pages read every row of a table in entity
// order, in one walk instead of page by page: the same rows and failures,
// with no JSON made for a row of plain columns. None where no such walk
// serves the query.
template <typename Take, typename TakeScalars>
std::optional<LangResult<void>> walk_select_rows(engine::database::Database& database, const CompiledSelect& select,
                                                 engine::query::plan::PreparedQuery& query, uint64_t page_rows,
                                                 const StatementLimits& limits, Take& take,
                                                 TakeScalars& take_scalars) {
  // Answers none, not an error, for a page size out of range as well: the caller then enters its
  // page loop with that same size, and the walk reports nothing of its own.
  if (!engine::run::check_page_size(page_rows) || !lang::lower::projects_scalar_rows(select, query)) {
    return std::nullopt;
  }
  engine::run::BudgetMeter meter(limits.budget, &limits.interrupted);
  LangResult<void> kept;
  // The takers can tell the walk only whether to go on, so the sink's failure is parked in `kept`
  // and read back after the walk. It starts as a success, which is what a walk over no rows
  // returns.
  auto keep = [&](LangResult<void> taken) {
    kept = std::move(taken);
    return kept.has_value();
  };
  engine::query::plan::EntityRowTakers takers{
      .scalars = [&](const engine::query::plan::ScalarRow& row) { return keep(take_scalars(row)); },
      .assembled =
          [&](engine::query::rank::OutputRow&& row) {
            // A row that arrives assembled is projected just as the page loop projects its rows,
            // so the sink gets the same values on either road.
            auto projected = lang::lower::project_row(select, database, std::move(row));
            if (!projected) return keep(std::unexpected(std::move(projected.error())));
            return keep(take(std::move(projected->values)));
          },
  };
  auto walked = engine::query::plan::each_entity_row(query, meter, takers);
  // There are two layers of result: an empty outer one means no walk serves this query, the inner
  // one carries the walk's own failure. No row may have reached a taker when the outer one is
  // empty, or the page loop would hand it out a second time.
  if (!walked) return std::nullopt;
  if (!*walked) return std::unexpected(LangError::from_query(std::move(walked->error())));
  return kept;
}

// Every row of the select, in page order, handed to `take` as it is
// projected, or to `take_scalars` as it is read where a walk reads it as
// its scalars; pages of `page_rows`, under the statement's limits.
template <typename Take, typename TakeScalars>
LangResult<void> each_select_row(engine::database::Database& database, const CompiledSelect& select,
                                 uint64_t page_rows, const StatementLimits& limits, Take&& take,
                                 TakeScalars&& take_scalars) {
  // The prepared query is lent only for the length of this callback, so the walk and all the pages
  // run inside it. The loop passes no position of its own: what carries over from page to page
  // lies with the query.
  return lang::lower::with_select_query(
      select, database, [&](engine::query::plan::PreparedQuery& query) -> LangResult<void> {
        // A walk that ran is the whole answer, failed or not; only an empty optional leads on to
        // the pages.
        if (auto walked = walk_select_rows(database, select, query, page_rows, limits, take, take_scalars)) {
          return *walked;
        }
        for (;;) {
          auto page = engine::query::plan::drive_query_page(page_rows, query, limits.budget, &limits.interrupted);
          if (!page) return std::unexpected(LangError::from_query(std::move(page.error())));
          for (auto& row : page->rows) {
            auto projected = lang::lower::project_row(select, database, std::move(row));
            if (!projected) return std::unexpected(std::move(projected.error()));
            if (auto kept = take(std::move(projected->values)); !kept) return kept;
          }
          // An empty page ends the loop even when it is not marked done, as a query that gives no
          // rows would otherwise be asked again without end.
          if (page->done || page->rows.empty()) return {};
        }
      });
}

LangResult<SqlAnswer::Rows> select_rows(engine::database::Database& database, const CompiledSelect& select,
                                        uint64_t page_rows, const StatementLimits& limits) {
  AnswerRows rows(limits.answer_bytes);
  AnswerRow values;
  auto run = each_select_row(
      database, select, page_rows, limits, [&](AnswerRow row) { return rows.add(std::move(row)); },
      [&](const engine::query::plan::ScalarRow& row) {
        // `values` is one buffer for the whole run, moved from after each row, so the projection
        // must set the row anew and not count on what the buffer held before.
        lang::lower::project_scalar_row(select, row, values);
        return rows.add(std::move(values));
      });
  if (!run) return std::unexpected(std::move(run.error()));
  // The names are copied, not moved, because the select may belong to a prepared statement that is
  // run again.
  return SqlAnswer::Rows{select.columns, std::move(rows).take()};
}

// Rows a run gave whole, held against the ceiling as the answer's.
LangResult<SqlAnswer::Rows> held_rows(std::vector<std::string> columns, std::vector<AnswerRow> given,
                                      const StatementLimits& limits) {
  // The ceiling is applied here once the run has finished, while select_rows charges each row as
  // it arrives.
  AnswerRows rows(limits.answer_bytes);
  if (auto kept = rows.add_all(std::move(given)); !kept) return std::unexpected(std::move(kept.error()));
  return SqlAnswer::Rows{std::move(columns), std::move(rows).take()};
}

LangResult<SqlAnswer::Rows> aggregate_rows(engine::database::Database& database, const CompiledAggregate& aggregate,
                                           const StatementLimits& limits) {
  // Of the statement's budget only the deadline goes along, together with the interrupt check.
  auto rows =
      lang::lower::aggregate_select_rows(database, aggregate, {limits.budget.deadline, &limits.interrupted});
  if (!rows) return std::unexpected(std::move(rows.error()));
  return held_rows(aggregate.columns, std::move(*rows), limits);
}

// The rows built while the statement compiled.
LangResult<SqlAnswer::Rows> catalog_rows(const lang::compile::CatalogRows& catalog, const StatementLimits& limits) {
  // The run takes no database and returns no error, so the answer ceiling is the one thing that
  // can fail this call.
  lang::value::RowAnswer answer = catalog.run();
  return held_rows(std::move(answer.columns), std::move(answer.rows), limits);
}

// The edges of one end, read now.
LangResult<SqlAnswer::Rows> edge_rows(engine::database::Database& database, const lang::compile::EdgeSelect& select,
                                      const StatementLimits& limits) {
  auto answer = lang::lower::run_edge_table_select(select, database, limits.budget, &limits.interrupted);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return held_rows(std::move(answer->columns), std::move(answer->rows), limits);
}

LangResult<SqlAnswer::Rows> gql_rows(engine::database::Database& database, const CompiledGql& gql,
                                     const StatementLimits& limits) {
  const lang::gql::GqlPlan& plan = *gql.plan;
  AnswerRows rows(limits.answer_bytes);
  // The GQL run gets a budget of its own made from the statement's deadline, and the largest page
  // it knows rather than a size from the caller.
  auto run = lang::gql::run_gql_page(plan, database, gql.params, lang::gql::kLargestGqlPage,
                                     lang::gql::gql_statement_budget(limits.budget.deadline), &limits.interrupted,
                                     [&](const lang::gql::GqlPage& page) -> LangResult<void> {
                                       for (const auto& row : page.rows) {
                                         // Each row is turned into SQL values by the plan's column
                                         // names and types. A row that does not convert, or that
                                         // takes the answer over its ceiling, makes the callback
                                         // return the error to the run.
                                         auto values =
                                             lang::gql::gql_row_to_sql(plan.column_names, plan.column_types, row);
                                         if (!values) return std::unexpected(std::move(values.error()));
                                         if (auto kept = rows.add(std::move(*values)); !kept) return kept;
                                       }
                                       return {};
                                     });
  if (!run) return std::unexpected(std::move(run.error()));
  return SqlAnswer::Rows{plan.column_names, std::move(rows).take()};
}

LangResult<SqlAnswer> rows_answer(LangResult<SqlAnswer::Rows> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  return SqlAnswer{std::move(*rows)};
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
                                       std::span<const std::string> rebind_blockers, const StatementLimits& limits) {
  const engine::run::InterruptCheck* interrupt = &limits.interrupted;
  switch (compiled.kind) {
    case CompiledKind::Select:
      // No caller gives a page size on this road, so the select reads with the fixed
      // kSelectPageRows.
      return rows_answer(
          select_rows(database, std::get<CompiledSelect>(compiled.payload), lang::lower::kSelectPageRows, limits));
    case CompiledKind::Aggregate:
      return rows_answer(aggregate_rows(database, std::get<CompiledAggregate>(compiled.payload), limits));
    case CompiledKind::ExplainSelect:
      return explain_answer(
          lang::explain::explain_select(database, compiled, notices, rebind_blockers, limits.budget, interrupt));
    case CompiledKind::ExplainAggregate:
      return explain_answer(
          lang::explain::explain_aggregate(database, compiled, notices, rebind_blockers, limits.budget, interrupt));
    case CompiledKind::CatalogRows: {
      const auto& catalog = std::get<lang::compile::CatalogRows>(compiled.payload);
      // An EXPLAIN of catalog rows has the same kind as the rows themselves, and this flag alone
      // tells them apart, so it is tested before any row is copied.
      if (catalog.explain_only) return SqlAnswer{SqlAnswer::Text{catalog.explain()}};
      return rows_answer(catalog_rows(catalog, limits));
    }
    case CompiledKind::EdgeSelect:
      return rows_answer(edge_rows(database, std::get<lang::compile::EdgeSelect>(compiled.payload), limits));
    case CompiledKind::Gql: return rows_answer(gql_rows(database, std::get<CompiledGql>(compiled.payload), limits));
    case CompiledKind::ExplainGql: {
      const auto& gql = std::get<CompiledGql>(compiled.payload);
      return explain_answer(
          lang::explain::explain_gql(database, *gql.plan, gql.params, notices, limits.budget, interrupt));
    }
    // Both callers route these two kinds elsewhere first. They are named here instead of left to a
    // default, so that a compiler warning on switches can point out a kind added without a case.
    case CompiledKind::Write:
    case CompiledKind::Text: break;
  }
  kernel::fault("a write or a text reached the reading dispatch");
}

LangResult<SqlAnswer> text_answer(engine::database::Database& database, const CompiledStatement& compiled) {
  // explain_answer serves merely as the wrapper from a text or its error to an answer; the text
  // itself need not be an EXPLAIN.
  return explain_answer(lang::explain::settled_text(database, compiled));
}

SqlAnswer write_answer(WriteOutcome outcome) {
  // An outcome is either Rows or a Notice. The second std::get relies on that, as it throws when
  // the variant holds something else.
  if (auto* rows = std::get_if<WriteOutcome::Rows>(&outcome.value)) return SqlAnswer{SqlAnswer::RowsAffected{rows->count}};
  return SqlAnswer{SqlAnswer::Notice{std::move(std::get<WriteOutcome::Notice>(outcome.value).text)}};
}

}  // namespace

// Decides by the kind of write alone, whether or not the run will alter anything. A write kind
// that is not listed answers false through the default, so a new one that changes the catalog has
// to be added to the list.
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
                                       std::span<const lang::value::ParamValue> params, const StatementLimits& limits,
                                       bool* catalog_changed) {
  auto compiled = compile(database, text, params, limits);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // Asked before the run, because run moves the payload out of the statement. The flag is
  // therefore set even when the run then fails, and it is left untouched when compiling fails, so
  // the caller has to initialise it.
  if (catalog_changed) *catalog_changed = changes_catalog(compiled->statement);
  return run(database, std::move(*compiled), limits);
}

LangResult<SqlDatabase::Compiled> SqlDatabase::compile(engine::database::Database& database, std::string_view text,
                                                       std::span<const lang::value::ParamValue> params,
                                                       const StatementLimits& limits) {
  auto statement = lang::parse::parse_one(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Filled by the compile step and carried along with the statement, so that a write or an EXPLAIN
  // can still report the notices when it runs.
  std::vector<std::string> notices;
  auto compiled = lang::compile::compile_statement(std::move(*statement), database, params, notices, limits.budget,
                                                   &limits.interrupted);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return Compiled{std::move(*compiled), std::move(notices)};
}

LangResult<SqlAnswer> SqlDatabase::run(engine::database::Database& database, Compiled compiled,
                                       const StatementLimits& limits) {
  CompiledStatement& statement = compiled.statement;
  switch (statement.kind) {
    case CompiledKind::Write: {
      // The executor consumes the payload, so a Compiled runs once; that is why run takes it by
      // value.
      auto outcome = lang::lower::execute_write(std::get<WriteStatement>(std::move(statement.payload)), database,
                                                std::move(compiled.notices), limits.budget, &limits.interrupted);
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      return write_answer(std::move(*outcome));
    }
    case CompiledKind::Text: return text_answer(database, statement);
    // The statement's own fold_notes stand in the place where run_read passes the re-bind blockers
    // of a preparation.
    default: return run_reading_kind(database, statement, compiled.notices, statement.fold_notes, limits);
  }
}

// Moves nothing out of the prepared statement, so the caller may run it again. A write is refused
// before the database is touched.
LangResult<SqlAnswer> SqlDatabase::run_read(engine::database::Database& database, const PreparedSql& prepared,
                                            const StatementLimits& limits) {
  switch (prepared.compiled.kind) {
    case CompiledKind::Write:
      return std::unexpected(LangError::unsupported(
          "a writing statement runs through `dravino_execute`, which takes the mutable borrow one writer needs"));
    case CompiledKind::Text: return text_answer(database, prepared.compiled);
    default:
      return run_reading_kind(database, prepared.compiled, prepared.notices, prepared.rebind_blockers, limits);
  }
}

LangResult<std::vector<std::string>> SqlDatabase::run_paged(engine::database::Database& database,
                                                            const PreparedSql& prepared, uint64_t page_rows,
                                                            const StatementLimits& limits, HeldRows& held) {
  // Serves the kinds that are run whole: their rows are copied into `held` one after another once
  // the run is over, and page_rows has no effect on them. They were charged when the answer was
  // built, so they are not charged again here.
  const auto rows_of = [&](LangResult<SqlAnswer::Rows> rows) -> LangResult<std::vector<std::string>> {
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const auto& row : rows->rows) held.push(row);
    return std::move(rows->columns);
  };
  switch (prepared.compiled.kind) {
    case CompiledKind::Select: {
      // Each row is charged as the answer's row would be, though the sink
      // holds it in a form of its own: the cursor stops where the answer would.
      AnswerRows charged(limits.answer_bytes);
      const auto& select = std::get<CompiledSelect>(prepared.compiled.payload);
      auto run = each_select_row(
          database, select, page_rows, limits,
          [&](const AnswerRow& row) -> LangResult<void> {
            // Charged before it is pushed, so the row that breaks the ceiling is not held. Rows
            // pushed earlier stay in `held` after a failure, and open_query drops them together
            // with the error.
            if (auto kept = charged.charge(row); !kept) return kept;
            held.push(row);
            return {};
          },
          [&](const engine::query::plan::ScalarRow& row) -> LangResult<void> {
            // The row is charged without making its values, from the number of outputs and the sum
            // of its text lengths: for the outputs 7, 'abc' and 'hello' that is 3 and 8. The
            // charge has to agree with that of a projected row, or the ceiling would fall at a
            // different row depending on the road.
            uint64_t texts = 0;
            for (size_t i = 0; i < select.outputs.size(); ++i) {
              const auto field = lang::lower::scalar_output(select, row, i);
              // An output without a scalar, or with one that is not a text, adds nothing to the
              // sum; it is still counted among the outputs.
              if (const auto* text = field ? std::get_if<std::string_view>(&*field) : nullptr) texts += text->size();
            }
            if (auto kept = charged.charge_bytes(answer_row_bytes(select.outputs.size(), texts)); !kept) return kept;
            held.push(select, row);
            return {};
          });
      if (!run) return std::unexpected(std::move(run.error()));
      // Copied, since the prepared statement goes back to the plan cache after the run.
      return select.columns;
    }
    case CompiledKind::ExplainSelect:
      return std::unexpected(LangError::unsupported("an EXPLAIN pages no rows: it is one text answer"));
    case CompiledKind::CatalogRows: {
      const auto& catalog = std::get<lang::compile::CatalogRows>(prepared.compiled.payload);
      // Refused before the rows are copied, as the flag makes this kind a text.
      if (catalog.explain_only) {
        return std::unexpected(LangError::unsupported("an EXPLAIN pages no rows: it is one text answer"));
      }
      return rows_of(catalog_rows(catalog, limits));
    }
    case CompiledKind::EdgeSelect:
      return rows_of(edge_rows(database, std::get<lang::compile::EdgeSelect>(prepared.compiled.payload), limits));
    case CompiledKind::Gql:
      return rows_of(gql_rows(database, std::get<CompiledGql>(prepared.compiled.payload), limits));
    // Aggregates end here too, along with writes, texts and the EXPLAINs of aggregates and GQL, so
    // no query cursor opens over them.
    default: return std::unexpected(LangError::unsupported("this statement is not a row SELECT and pages no rows"));
  }
}

}  // namespace dravino::capi::api

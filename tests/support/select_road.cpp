/*
 * Takes SQL text through parsing and compiling, then runs the compiled payload and renders what
 * comes back as text. `compile_sql` is the common entry; `run_write_sql` executes and commits a
 * writing statement, and `select_text` picks a runner by the payload's type. Row selects go
 * through `select_rows`, which drives pages until the query reports it is done. Errors are
 * flattened to their display text, so in the two text functions an error and an answer are both
 * plain strings.
 */
#include "support/select_road.h"

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "lang/compile/compile_statement.h"
#include "lang/lower/aggregate_rows.h"
#include "lang/lower/edge_table_select.h"
#include "lang/lower/select_lowering.h"
#include "lang/lower/write_executor.h"
#include "lang/parse/parse_one.h"

namespace dravino::testing {

using engine::query::rank::OutputRow;

std::expected<CompiledSql, std::string> compile_sql(engine::database::Database& db, std::string_view sql,
                                                    std::vector<lang::value::ParamValue> params) {
  auto statement = lang::parse::parse_one(sql);
  if (!statement) return std::unexpected(statement.error().display());
  std::vector<std::string> notices;
  auto compiled = lang::compile::compile_statement(std::move(*statement), db, params, notices, {}, nullptr);
  if (!compiled) return std::unexpected(compiled.error().display());
  return CompiledSql{std::move(*compiled), std::move(notices)};
}

std::expected<std::vector<lang::lower::ProjectedRow>, std::string> select_rows(
    engine::database::Database& db, const lang::compile::CompiledSelect& select, uint64_t page_size) {
  using Rows = std::vector<lang::lower::ProjectedRow>;
  // The prepared query is used only inside this callback, so the rows are projected and collected
  // here and just the finished list leaves it. The return type is spelled out because the body
  // returns both errors and rows.
  auto run = lang::lower::with_select_query(select, db, [&](engine::query::plan::PreparedQuery& query) -> lang::LangResult<Rows> {
    Rows rows;
    for (;;) {
      // A fresh default budget goes to each page, so the budget bounds a page and not the whole
      // select.
      auto page = engine::query::plan::drive_query_page(page_size, query, engine::run::QueryBudget{}, nullptr);
      if (!page) return std::unexpected(lang::LangError::from_query(std::move(page.error())));
      for (const OutputRow& row : page->rows) {
        auto projected = lang::lower::project_row(select, db, row);
        if (!projected) return std::unexpected(std::move(projected.error()));
        rows.push_back(std::move(*projected));
      }
      // Only `done` ends the loop; a page with no rows does not, so a run may pass through empty
      // pages.
      if (page->done) return rows;
    }
  });
  if (!run) return std::unexpected(run.error().display());
  return std::move(*run);
}

std::string run_write_sql(engine::database::Database& db, std::string_view sql) {
  auto compiled = compile_sql(db, sql);
  if (!compiled) return compiled.error();
  // The statement must compile to a `WriteStatement`: `std::get` throws `std::bad_variant_access`
  // for any other payload.
  auto outcome = lang::lower::execute_write(std::get<lang::compile::WriteStatement>(std::move(compiled->statement.payload)),
                                            db, std::move(compiled->notices), {});
  if (!outcome) return outcome.error().display();
  // Commits only after the write succeeded, and before its outcome is turned into text, so a
  // reported count or notice belongs to a committed write. An execution error returns above
  // without a commit.
  if (auto r = db.commit(); !r) return r.error().display();
  if (const auto* rows = std::get_if<lang::compile::WriteOutcome::Rows>(&outcome->value)) {
    return fmt::format("rows {}", rows->count);
  }
  return "notice: " + std::get<lang::compile::WriteOutcome::Notice>(outcome->value).text;
}

std::string select_text(engine::database::Database& db, std::string_view sql) {
  auto compiled = compile_sql(db, sql);
  if (!compiled) return compiled.error();
  std::string out;
  // The newline goes in front of a row once there is text, so the result has no trailing newline.
  // Two rows of the values 1 and 2 give "1, 2", a newline, and "1, 2".
  auto print = [&](const std::vector<lang::value::RowValue>& values) {
    if (!out.empty()) out += '\n';
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i].sql_text();
  };
  if (const auto* aggregate = std::get_if<lang::compile::CompiledAggregate>(&compiled->statement.payload)) {
    auto rows = lang::lower::aggregate_select_rows(db, *aggregate);
    if (!rows) return rows.error().display();
    for (const auto& row : *rows) print(row);
    return out;
  }
  if (const auto* catalog = std::get_if<lang::compile::CatalogRows>(&compiled->statement.payload)) {
    // Returns the explanation without calling `run`, so no catalog rows are produced.
    if (catalog->explain_only) return catalog->explain();
    for (const auto& row : catalog->run().rows) print(row);
    return out;
  }
  if (const auto* edges = std::get_if<lang::compile::EdgeSelect>(&compiled->statement.payload)) {
    auto answer = lang::lower::run_edge_table_select(*edges, db);
    if (!answer) return answer.error().display();
    for (const auto& row : answer->rows) print(row);
    return out;
  }
  if (const auto* text = std::get_if<std::string>(&compiled->statement.payload)) return *text;
  const auto* select = std::get_if<lang::compile::CompiledSelect>(&compiled->statement.payload);
  // Reached by whatever matched none of the payloads above, writing statements included; those are
  // compiled but not executed here.
  if (!select) return "not a SELECT";
  auto rows = select_rows(db, *select);
  if (!rows) return rows.error();
  for (const auto& row : *rows) print(row.values);
  return out;
}

}  // namespace dravino::testing

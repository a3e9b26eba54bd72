/*
 * Parses and compiles one text, then gathers the results into a PreparedSql.
 */
#include "lang/explain/prepare_sql.h"

#include "lang/compile/compile_statement.h"
#include "lang/parse/parse_one.h"

namespace dravino::lang::explain {

LangResult<PreparedSql> prepare_sql(engine::database::Database& database, std::string_view text,
                                    std::span<const value::ParamValue> params,
                                    const engine::run::QueryBudget& budget,
                                    const engine::run::InterruptCheck* interruption) {
  auto statement = parse::parse_one(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Copied before the move below hands the parsed statement to the compiler; afterwards there
  // would be nothing left to compile again.
  front::Statement kept = *statement;
  std::vector<std::string> notices;
  auto compiled = compile::compile_statement(std::move(*statement), database, params, notices, budget, interruption);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // The fold notes become the rebind blockers. Clearing the source matters because a moved-from
  // vector has no promised content.
  std::vector<std::string> blockers = std::move(compiled->fold_notes);
  compiled->fold_notes.clear();
  return PreparedSql{std::move(*compiled), std::move(notices), std::move(blockers), std::move(kept)};
}

}  // namespace dravino::lang::explain

// A SQL statement run end to end for the tests, checks and benchmarks of
// the query road until the front door lands: parse, compile, then either
// the writing-statement executor or, for a row SELECT, lowering, planning,
// the page loop, and row projection.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "lang/compile/compiled_statement.h"
#include "lang/lower/row_projection.h"
#include "lang/value/param_value.h"

namespace dravino::testing {

// A compiled statement and the notices its compilation gave, or the error's
// display.
struct CompiledSql {
  lang::compile::CompiledStatement statement;
  std::vector<std::string> notices;
};
std::expected<CompiledSql, std::string> compile_sql(engine::database::Database& db, std::string_view sql,
                                                    std::vector<lang::value::ParamValue> params = {});

// Every row of a compiled SELECT, page by page (pages of `page_size`).
std::expected<std::vector<lang::lower::ProjectedRow>, std::string> select_rows(
    engine::database::Database& db, const lang::compile::CompiledSelect& select, uint64_t page_size = 64);

// A writing statement run and committed: "rows N", "notice: ..." or the
// error's display.
std::string run_write_sql(engine::database::Database& db, std::string_view sql);

// The rows of a row, aggregate, catalog or edge-table SELECT (SHOW and the SELECT of
// constants among them) as text, one row per line, each value's SQL text
// joined by ", " (a Missing value as MISSING), or the error's display. A
// statement answered by a text at prepare (EXPLAIN) answers that text.
std::string select_text(engine::database::Database& db, std::string_view sql);

}  // namespace dravino::testing

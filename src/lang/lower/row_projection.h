// Row projection: one row of a planned SELECT's page becomes the SQL output
// row, one RowValue per output column in output order. Projected fields are
// converted once per row and shared by every column and expression reading
// them; `_key` comes with the row where page assembly read it, else costs
// one stored-row read; `_id` costs nothing.
#pragma once

#include <optional>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/plan/entity_rows_page.h"
#include "core/engine/query/rank/output_row.h"
#include "core/engine/store/error.h"
#include "lang/compile/select_compile.h"
#include "lang/lang_error.h"
#include "lang/value/row_value.h"

namespace dravino::lang::lower {

struct ProjectedRow {
  std::vector<value::RowValue> values;
  engine::store::EntityId entity;
};

// The row's fields are in the order of the select's input columns (the
// typed query's projection); their values move into the output. A vanished
// stored row leaves `_key` Missing; a computed column that fails fails the
// row with its error.
LangResult<ProjectedRow> project_row(const compile::CompiledSelect& select, engine::database::Database& db,
                                     engine::query::rank::OutputRow row);

// Whether project_scalar_row answers the select's rows of `query`: no
// computed column, and `_key` read with the row where it is selected.
bool projects_scalar_rows(const compile::CompiledSelect& select, const engine::query::plan::PreparedQuery& query);

// Output `i` of the select for a row read as its scalars, as project_row
// answers it: the field as read (a `_key` as a Text, an order value as
// Null), or none for `_id`, which the row's entity answers.
std::optional<engine::store::ScalarField> scalar_output(const compile::CompiledSelect& select,
                                                        const engine::query::plan::ScalarRow& row, size_t i);

// The select's output row of a row read as its scalars, into `out`, as
// project_row answers the same row.
void project_scalar_row(const compile::CompiledSelect& select, const engine::query::plan::ScalarRow& row,
                        std::vector<value::RowValue>& out);

// The ranking value a row was ordered by, as a row value: a scalar keeps
// its kind, a score or distance is Float, an edge value Float or Null, and
// an order without a value Null.
value::RowValue rank_row_value(const engine::query::rank::OutputRow::RowRank& value);

}  // namespace dravino::lang::lower

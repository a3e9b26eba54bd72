/*
 * Answers a SELECT over an edge table by reading the chosen edges and building one row for each in
 * memory. Each edge becomes a JSON object holding its two end keys and its properties, from which
 * the needed columns are picked by name. Ordering, then the limit, then the projection to the
 * output columns follow, and that order matters because sorting may use a column the output leaves
 * out.
 */
#include "lang/lower/edge_table_select.h"

#include <algorithm>

#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "lang/value/calendar.h"
#include "lang/value/row_compare.h"
#include "lang/value/row_value_convert.h"

namespace dravino::lang::lower {

namespace {

using compile::EdgeSelect;
using compile::TimeForm;
using value::RowValue;

// The external key of an edge's end row; a missing row is damaged data.
LangResult<std::string> edge_end_key(engine::database::Database& db, engine::store::EntityId entity,
                                std::string_view missing) {
  // An absent row, an absent key column and a key that is not a string all give the same
  // corruption error, worded by the caller.
  auto row = LANG_TRY(from_engine(db.get_entity_row(entity)));
  if (!row) return std::unexpected(LangError::from_engine(engine::Error::corrupt(missing)));
  const auto key = row->find(engine::catalog::KEY_COLUMN);
  if (key == row->end() || !key->is_string()) {
    return std::unexpected(LangError::from_engine(engine::Error::corrupt(missing)));
  }
  return key->get<std::string>();
}

// A column the edge does not carry is Null, not an error.
RowValue edge_column_value(const json::JsonValue& edge, const compile::EdgeSelectColumn& column) {
  const auto member = edge.find(column.name);
  if (member == edge.end()) return RowValue::null();
  if (column.form != TimeForm::Plain) {
    // Only a whole number that fits a signed 64-bit integer is shown as a time; other values, such
    // as 1.5 or a string, fall through and keep their own form.
    if (auto instant = json::json_as_i64(*member); instant && member->is_number_integer()) {
      return RowValue::text(column.form == TimeForm::Timestamp ? value::format_timestamp(*instant)
                                                               : value::format_date(*instant));
    }
  }
  return value::row_value_of_json(*member);
}

}  // namespace

LangResult<value::RowAnswer> run_edge_table_select(const EdgeSelect& select, engine::database::Database& db,
                                                   const engine::run::QueryBudget& budget,
                                                   const engine::run::InterruptCheck* interrupt) {
  engine::run::BudgetMeter meter(budget, interrupt);
  const auto table = LANG_TRY(from_engine(db.edge_table_binding(select.collection)));
  const auto edges = LANG_TRY(from_engine(db.select_edges(table, select.selector)));
  std::vector<std::vector<RowValue>> rows;
  rows.reserve(edges.size());
  for (const auto& edge : edges) {
    // The budget and interrupt check runs once per edge, ahead of its two end-row reads, so a long
    // answer can stop between edges.
    if (auto ok = meter.check(); !ok) return std::unexpected(LangError::from_query(std::move(ok.error())));
    json::JsonValue object = json::JsonValue::object();
    object[table.source_column] = LANG_TRY(edge_end_key(db, edge.key.source, "an edge's source row is missing"));
    object[table.destination_column] =
        LANG_TRY(edge_end_key(db, edge.key.destination, "an edge's destination row is missing"));
    if (edge.properties.is_object()) {
      for (const auto& [name, value] : edge.properties.items()) object[name] = value;
    }
    std::vector<RowValue> row;
    row.reserve(select.columns.size());
    // These rows follow select.columns, and both the order column and the output positions index
    // into them.
    for (const auto& column : select.columns) row.push_back(edge_column_value(object, column));
    rows.push_back(std::move(row));
  }
  if (select.order != compile::EdgeOrder::Unordered) {
    std::ranges::stable_sort(rows, [&](const std::vector<RowValue>& x, const std::vector<RowValue>& y) {
      return value::compare_rows_by_column(select.order_column, x, y);
    });
    if (select.order == compile::EdgeOrder::Descending) std::ranges::reverse(rows);
  }
  // The cut comes after sorting, so it keeps the first rows of the requested order: limit 2 of 5
  // keeps two, limit 0 none, and a limit of 5 or more changes nothing.
  if (select.limit && *select.limit < rows.size()) rows.resize(*select.limit);
  value::RowAnswer answer{select.output_names, {}};
  answer.rows.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<RowValue> out;
    out.reserve(select.outputs.size());
    // Positions {2, 0} put the third column before the first. Values are copied, so a position may
    // repeat, and each must lie within the row because the access is unchecked.
    for (uint64_t position : select.outputs) out.push_back(row[position]);
    answer.rows.push_back(std::move(out));
  }
  return answer;
}

}  // namespace dravino::lang::lower

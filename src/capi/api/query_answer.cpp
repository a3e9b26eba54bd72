/*
 * Writes row values straight into JSON text. The shape sorts the column names once and stores each
 * one already escaped with its colon, so a row costs one walk over the members. It keeps a span
 * over the names, so their owner must outlive it.
 */
#include "capi/api/query_answer.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/kernel/fault.h"

namespace dravino::capi::api {

using lang::value::RowValue;

void append_answer_value(std::string& out, const RowValue& value) {
  switch (value.kind()) {
    // append_object skips Missing values before it calls the writer, so one that arrives here is a
    // caller's mistake.
    case RowValue::Kind::Missing: kernel::fault("a Missing value has no member to write");
    case RowValue::Kind::Null: out += "null"; return;
    case RowValue::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case RowValue::Kind::Int: json::append_json_integer(out, value.as_int()); return;
    case RowValue::Kind::Float: json::append_json_double(out, value.as_float()); return;
    case RowValue::Kind::Text: json::append_json_string(out, value.as_text()); return;
    case RowValue::Kind::Json: json::append_json(out, value.as_json()); return;
    case RowValue::Kind::Id: {
      const auto id = value.as_id();
      // Digits and a colon need no escaping.
      fmt::format_to(std::back_inserter(out), "\"{}:{}\"", id.collection.value, id.sequence);
      return;
    }
  }
}

AnswerShape::AnswerShape(std::span<const std::string> columns) : columns_(columns) {
  std::vector<size_t> order(columns.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // By name, and of one name the later column first: it is the one kept.
  std::ranges::sort(order, [&](size_t a, size_t b) {
    if (columns[a] != columns[b]) return columns[a] < columns[b];
    return a > b;
  });
  for (size_t i : order) {
    // The columns a, b, a sort to the indices 2, 0, 1: index 2 becomes the member a, index 0 is
    // skipped as its duplicate, and index 1 becomes b.
    if (!members_.empty() && columns[members_.back().column] == columns[i]) continue;
    Member member{{}, i};
    json::append_json_string(member.prefix, columns[i]);
    member.prefix.push_back(':');
    members_.push_back(std::move(member));
  }
}

void AnswerShape::append_row(std::string& out, std::span<const RowValue> row) const {
  append_object(
      out, row.size(), [&](size_t c) { return row[c].kind() == RowValue::Kind::Missing; },
      [&](std::string& text, size_t c) { append_answer_value(text, row[c]); });
}

std::string rows_answer_text(const SqlAnswer::Rows& rows) {
  const AnswerShape shape(rows.columns);
  std::string out = "[";
  for (const auto& row : rows.rows) {
    // Before the first row the text is the bracket alone, so a longer text means a comma is due.
    if (out.size() > 1) out.push_back(',');
    shape.append_row(out, row);
  }
  out.push_back(']');
  return out;
}

}  // namespace dravino::capi::api

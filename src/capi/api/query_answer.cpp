#include "capi/api/query_answer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace dravino::capi::api {

namespace {

using lang::value::RowValue;

std::optional<json::JsonValue> answer_member(const RowValue& value) {
  switch (value.kind()) {
    case RowValue::Kind::Missing: return std::nullopt;
    case RowValue::Kind::Null: return json::JsonValue(nullptr);
    case RowValue::Kind::Bool: return json::JsonValue(value.as_bool());
    case RowValue::Kind::Int: return json::JsonValue(value.as_int());
    case RowValue::Kind::Float: {
      const double f = value.as_float();
      return std::isfinite(f) ? json::JsonValue(f) : json::JsonValue(nullptr);
    }
    case RowValue::Kind::Text: return json::JsonValue(value.as_text());
    case RowValue::Kind::Json: return value.as_json();
    case RowValue::Kind::Id: {
      const auto id = value.as_id();
      return json::JsonValue(fmt::format("{}:{}", id.collection.value, id.sequence));
    }
  }
  return std::nullopt;
}

}  // namespace

json::JsonValue row_to_answer_object(std::span<const std::string> columns, std::span<const RowValue> row) {
  json::JsonValue object = json::JsonValue::object();
  const size_t width = std::min(columns.size(), row.size());
  for (size_t i = 0; i < width; ++i) {
    auto member = answer_member(row[i]);
    // A later column of the same name replaces the earlier one, even when
    // the later value is Missing.
    if (member) {
      object[columns[i]] = std::move(*member);
    } else {
      object.erase(columns[i]);
    }
  }
  return object;
}

json::JsonValue rows_to_answer(const SqlAnswer::Rows& rows) {
  json::JsonValue array = json::JsonValue::array();
  for (const auto& row : rows.rows) array.push_back(row_to_answer_object(rows.columns, row));
  return array;
}

}  // namespace dravino::capi::api

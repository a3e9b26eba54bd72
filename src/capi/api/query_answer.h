// The JSON answer of the query calls: one object per row, each output
// column a member named by the column, in byte order of the names. A
// Missing value has no member, a float that is not finite is null, an
// entity id is "{collection}:{sequence}", and of two columns of one name the
// later one's value is kept.
#pragma once

#include <span>
#include <string>

#include "capi/api/sql_answer.h"
#include "core/json/json_value.h"

namespace dravino::capi::api {

// Takes as many columns as both the row and the names hold.
json::JsonValue row_to_answer_object(std::span<const std::string> columns, std::span<const lang::value::RowValue> row);

// The rows as one JSON array, in row order.
json::JsonValue rows_to_answer(const SqlAnswer::Rows& rows);

}  // namespace dravino::capi::api

// The values of a GQL result row as SQL receives them: scalars as they are,
// timestamps and dates as ISO-8601 text, bytes as lower-case hexadecimal,
// JSON, vectors, geometries and lists as JSON; nodes, edges and paths are
// refused, since SQL cannot represent them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/query/gql/gql_type.h"
#include "core/engine/query/gql/gql_value.h"
#include "core/json/json_value.h"
#include "lang/lang_error.h"
#include "lang/value/row_value.h"

namespace dravino::lang::gql {

using engine::query::gql::GqlType;
using engine::query::gql::GqlValue;
using json::JsonValue;

// The JSON of `value`, whose static type is `type`, in column `column`: an
// Int typed Timestamp or Date as its ISO text, a vector as an array of
// numbers, a list element by element (typed by the list type's element
// when `type` is a list). A NaN or infinite number inside a list or vector
// is Unsupported; an element is refused with the verb "holds".
LangResult<JsonValue> gql_value_to_json(const GqlValue& value, const GqlType& type, std::string_view column);

// One row's values for SQL, column by column with the column's name and
// type; the first failing column ends the row. Values past the named
// columns (hidden sort keys) are not part of the answer.
LangResult<std::vector<value::RowValue>> gql_row_to_sql(std::span<const std::string> names,
                                                       std::span<const GqlType> types,
                                                       std::span<const GqlValue> row);

}  // namespace dravino::lang::gql

// What the row functions make of a RowValue argument: its text, or a whole
// number; and the row value a JSON value stands for. A value of another kind is a Parameter error naming the operation
// (`context`) and quoting the value's debug text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "lang/lang_error.h"
#include "lang/value/row_value.h"

namespace dravino::lang::value {

// A JSON value as a row value: null, booleans and strings as themselves,
// integers that fit i64 Int, other numbers Float, arrays and objects Json.
RowValue row_value_of_json(JsonValue value);

// The shortest digits that read back to the same double, in plain notation
// without an exponent and without a fraction when whole (1, 0.5, 1e21 as a
// 1 and 21 zeros); NaN, inf and -inf by name.
std::string float_text(double value);

// Bool "true"/"false", Int in decimal, Float by float_text, Text itself;
// otherwise "{context} takes text and the row holds {debug}".
LangResult<std::string> row_value_text(const RowValue& value, std::string_view context);

// Int itself; a Float without a fraction, converted toward zero and
// saturating; otherwise "{context} takes a whole number and the row holds
// {debug}".
LangResult<int64_t> row_value_whole_number(const RowValue& value, std::string_view context);

}  // namespace dravino::lang::value

// What the statement calls accept of a front-door answer: the query calls
// take rows, the execute calls a count (a notice counts 0); any other answer
// is refused with the call to use instead, naming the statement by its
// first three words. And the one conversion of a JSON parameter list into
// statement parameters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capi/api/ffi_error.h"
#include "capi/api/sql_answer.h"
#include "core/json/json_value.h"
#include "lang/value/param_value.h"

namespace dravino::capi::api {

FfiResult<SqlAnswer::Rows> check_query_statement(SqlAnswer answer, std::string_view text);
FfiResult<uint64_t> check_execute_statement(SqlAnswer answer, std::string_view text);

// At most the first three words of the text, split at any white space and
// joined by single spaces.
std::string first_three_words(std::string_view text);

// $1 first; see ParamValue::from_json.
std::vector<lang::value::ParamValue> params_to_values(std::span<const json::JsonValue> params);

}  // namespace dravino::capi::api

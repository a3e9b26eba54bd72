// What the statement calls accept of a front-door answer: the query calls
// take rows, the execute calls a count (a notice counts 0); any other answer
// is refused with the exported call to use instead, naming the refusing
// call (`call`, the C function the host called) and the statement by its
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
#include "lang/compile/compiled_statement.h"
#include "lang/value/param_value.h"

namespace dravino::capi::api {

FfiResult<SqlAnswer::Rows> check_query_statement(SqlAnswer answer, std::string_view text, std::string_view call);
FfiResult<uint64_t> check_execute_statement(SqlAnswer answer, std::string_view text, std::string_view call);
// The query calls' refusal of a statement compiled to a write, given before
// it runs: a definition or a COMMIT would commit as it went, out of reach
// of any rollback.
FfiError query_write_refusal(const lang::compile::CompiledStatement& compiled, std::string_view text,
                             std::string_view call);

// At most the first three words of the text, split at any white space and
// joined by single spaces.
std::string first_three_words(std::string_view text);

// $1 first; see ParamValue::from_json.
std::vector<lang::value::ParamValue> params_to_values(std::span<const json::JsonValue> params);

}  // namespace dravino::capi::api

// The pgcrypto functions of the SQL dialect, folded into constants when a
// statement is compiled: digest, hmac, gen_random_bytes, encode, decode,
// crypt and gen_salt. Bytes results are bare lower-case hex text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lang_error.h"
#include "lang/value/row_value.h"

namespace dravino::lang::pgcrypto {

// Calls the function `name` (any ASCII case) on `args`. Any Null or Missing
// argument answers Null before the name is looked at; otherwise the answer
// is Text, or a SQLSTATE error (42883 for an unknown name or argument count,
// 42804 for an argument kind, 22023 for a bad value, 0A000 for a form that
// is not built, 39000 for a random length), or an engine error when the
// random source fails.
LangResult<value::RowValue> call_pgcrypto(std::string_view name, std::vector<value::RowValue> args);

// Whether the function `name` answers bytes (as bare hex text), and whether
// its argument at `position` (from 0) takes bytes. A caller that hands one
// call's bytes answer straight to another's bytes argument writes it as
// '\x' and the hex, so that the bytes pass and not the text of their digits.
bool answers_bytes(std::string_view name);
bool takes_bytes(std::string_view name, size_t position);

// The decimal text of `value`: a leading '-' for negatives, no leading zeros.
std::string int_to_text(int64_t value);

}  // namespace dravino::lang::pgcrypto

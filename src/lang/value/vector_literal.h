// The text form of a vector as pgvector writes it, "[1,2.5,-3e2]", read into
// binary32 lanes. The length is not checked here: the caller knows the
// column's dimension.
#pragma once

#include <string_view>
#include <vector>

#include "lang/lang_error.h"

namespace dravino::lang::value {

// Brackets around comma-separated decimal numbers, white space allowed
// around each; "[]" and "[ ]" are the empty vector. LangError::Parameter
// "a vector literal is written `[a,b,c]`, as pgvector writes it", or
// "vector literal: " with "cannot parse float from empty string" or
// "invalid float literal".
LangResult<std::vector<float>> parse_vector_literal(std::string_view text);

// One lane: an optional sign, digits with an optional point (a digit on at
// least one side of it), an optional exponent; or inf, infinity, nan in any
// case. Rounded once to the nearest binary32.
LangResult<float> parse_vector_element(std::string_view piece);

}  // namespace dravino::lang::value

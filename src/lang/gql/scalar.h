// The GQL operations on plain values: the scalar functions of the
// expression pack, the casts, arithmetic, `||` and unary minus, and the
// text form of a value. Each is a pure function of non-NULL operands
// (CONCAT alone sees NULLs and skips them); the caller has already applied
// the NULL rule. Failures are LangError::Sql with PostgreSQL's SQLSTATEs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/engine/query/gql/gql_value.h"
#include "lang/gql/expr.h"
#include "lang/gql/functions.h"
#include "lang/lang_error.h"
#include "lang/value/checked_int.h"

namespace dravino::lang::gql {

using engine::query::gql::GqlValue;

using value::bigint_out_of_range;
// "invalid input syntax for type {type}: \"{input}\"" (22P02), the input
// as given, untrimmed.
LangError invalid_input_syntax(std::string_view type, std::string_view input);

// Bool "true"/"false", Int in decimal, Float in its shortest plain decimal
// ("0.00000015", "-0", "NaN", "inf"), Text itself; any other kind fails
// "{function} takes text and was given {kind}" (42804).
LangResult<std::string> gql_value_text(const GqlValue& value, std::string_view function);

// SUBSTRING's position and length: an Int, or a Float without a fraction
// (saturating at the 64-bit bounds).
LangResult<int64_t> whole_number_argument(const GqlValue& value);

// `args` in the number the parser admits for `function`.
LangResult<GqlValue> gql_scalar_call(GqlScalarFn function, std::span<const GqlValue> args);

LangResult<GqlValue> gql_cast(const GqlValue& value, GqlCastType target);

LangResult<GqlValue> gql_arithmetic(GqlArithOp op, const GqlValue& left, const GqlValue& right);

// left || right over the text forms.
LangResult<GqlValue> gql_text_concat(const GqlValue& left, const GqlValue& right);

LangResult<GqlValue> gql_negate(const GqlValue& value);

// x raised to y, as POWER and `^` over doubles: a zero base with a negative
// exponent and a negative base with a fractional exponent fail (2201F), an
// infinite result of finite operands overflows (22003).
LangResult<double> gql_power(double x, double y);

}  // namespace dravino::lang::gql

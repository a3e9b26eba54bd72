// Folding of constant operands at prepare: a literal, $n, a scalar subquery,
// a pgcrypto call or a geometry constructor becomes one JsonValue. The same
// operand folds to a value of the same kind, or fails the same way, at every
// re-bind; only parameters and the rows a subquery reads can change it.
#pragma once

#include <string>

#include "core/json/json_value.h"
#include "lang/compile/bind_context.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"

namespace dravino::lang::compile {

// An integer literal folds to the JSON integer of its exact value over
// -2^63..2^64-1; a literal beyond, or written with a point or an exponent, to
// a float (null when not finite).
LangResult<JsonValue> eval_constant(const BindContext& ctx, const sql::Operand& operand);
// The folded value must be a JSON string: Parameter "expected text, found {}".
LangResult<std::string> eval_text_constant(const BindContext& ctx, const sql::Operand& operand);

// "${n} is not bound; {count} parameter(s) were given" unless $n exists.
LangResult<const value::ParamValue*> parameter(const BindContext& ctx, uint64_t number);

}  // namespace dravino::lang::compile

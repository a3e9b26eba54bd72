// Evaluation of compiled row expressions over the values of one row, and the
// twelve text functions. Null propagates through every operator (a Missing
// or Null operand gives Null) except concat(), which skips it; Missing
// survives only as the value of a bare column. Arithmetic saturates.
#pragma once

#include <span>
#include <vector>

#include "lang/compile/row_expr.h"
#include "lang/lang_error.h"

namespace dravino::lang::compile {

// `values` holds one value per entry of the statement's referenced-column
// list, in its order; a slot beyond it reads as Missing.
LangResult<RowValue> eval_row_expr(const CompiledRowExpr& expr, std::span<const RowValue> values);

// lower .. starts_with over evaluated arguments. A count outside the
// function's range is Unsupported "{name}() takes {min}..={max} arguments
// and was given {n}".
LangResult<RowValue> eval_text_function(sql::StrFunc func, std::vector<RowValue> args);

}  // namespace dravino::lang::compile

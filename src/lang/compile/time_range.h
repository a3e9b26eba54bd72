// Date and time predicates over a column declared DATE, TIMESTAMP or
// TIMESTAMPTZ (an Int column of UTC microseconds): EXTRACT, date_trunc,
// ::date and comparisons with literals or the statement clock, each folded
// at prepare into ONE scalar range over the column's index, so the function
// is never evaluated per candidate. A form whose pre-image is a set of
// ranges is refused as Tier 2. The leaf keeps no re-bind entries: its
// values are folded for good and fold notes say so.
#pragma once

#include <cstdint>
#include <string_view>

#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_filter.h"
#include "lang/lang_error.h"
#include "lang/sql/predicate.h"

namespace dravino::lang::compile {

// A Scalar leaf of a Range over Int microseconds, with the plan line
// "{description} -> scalar range on `{column}` (index-side; ...)".
LangResult<CompiledFilter> compile_range(CompileCtx& ctx, uint32_t collection, std::string_view column,
                                         const sql::TimeShape& shape);

}  // namespace dravino::lang::compile

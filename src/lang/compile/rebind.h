// Re-binding in place: new parameter values written into the slots of a
// compiled WHERE tree or ranking tree, through the same binders that filled
// them at prepare, so a re-bound value meets the checks a compiled one met
// (an index's declared domain, a point's range, a text query's refusals).
// The plan's shape (driver, indexes, order) stays as compiled.
#pragma once

#include "lang/compile/bind_context.h"
#include "lang/compile/compiled_filter.h"
#include "lang/compile/rank_compile.h"
#include "lang/lang_error.h"

namespace dravino::lang::compile {

// Every leaf that kept operands, in tree order; the first failure ends it.
LangResult<void> rebind_filter(const BindContext& bind, CompiledFilter& node);
LangResult<void> rebind_score(const BindContext& bind, CompiledRank& node);

}  // namespace dravino::lang::compile

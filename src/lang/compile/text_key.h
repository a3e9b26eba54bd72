// Text functions answered by a scalar index over text keys: `lower(c) = v`
// and `c->>'m' = v` as equalities over an expression index, and `c LIKE
// 'abc%'`, starts_with(c, 'abc') and their lower(c) forms as ONE prefix
// range. The text is read at prepare and folded into the leaf for good (a
// fold note names it); any LIKE pattern other than a plain prefix is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_filter.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"

namespace dravino::lang::compile {

LangResult<CompiledFilter> compile_text_key_predicate(CompileCtx& ctx, uint32_t collection, std::string_view column,
                                                      const sql::TextFnShape& shape);

// The text of `operand`, lower-cased by the full Unicode mapping (as the
// lower(col) index stores it) when `lower` is set; the fold note "text read
// into the plan" when the operand needs binding.
LangResult<std::string> eval_key_text(CompileCtx& ctx, bool lower, const sql::Operand& operand);

// Tier 2 "LIKE": a pattern other than 'abc%'.
LangError like_refusal();

}  // namespace dravino::lang::compile

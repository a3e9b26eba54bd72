// The WHERE compiler: each top-level conjunct of a statement over a stored
// collection becomes one CompiledFilter of the parsed tree's shape, node for
// node (no flattening, reordering, folding or De Morgan), whose leaves name
// the index that answers them. A predicate no ready index answers is
// refused here, at compile time: nothing compiles to a test of the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/store/kind.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_filter.h"
#include "lang/lang_error.h"
#include "lang/sql/predicate.h"
#include "lang/sql/where_expr.h"

namespace dravino::lang::compile {

// `collection` is the statement's target, resolved by the caller. And and Or
// compile their children left to right and fail with the first child's
// error.
LangResult<CompiledFilter> compile_where(CompileCtx& ctx, uint32_t collection, const sql::WhereExpr& conjunct);

// One predicate to one leaf (or to Not or Or over leaves, for <>, NOT IN
// and the `!term` tsquery). Comparisons, BETWEEN and IN need a ready scalar
// index over the column, text search a ready text index; `_key` predicates
// use the external-key mapping, which always exists. A constant predicate
// is refused over a stored collection.
LangResult<CompiledFilter> compile_predicate(CompileCtx& ctx, uint32_t collection, const sql::Predicate& predicate);

// A value bound for a probe, with the entry that refills it at a re-bind
// when its operand needs binding.
template <typename T>
struct BoundProbe {
  T value;
  std::optional<RebindEntry> rebind;
};

// bind_scalar_value inside the index's declared domain `kind`.
LangResult<BoundProbe<ScalarValue>> bind_scalar_probe(const CompileCtx& ctx, const engine::store::Kind& kind,
                                                      const sql::Operand& value, std::string_view column,
                                                      RebindSide side);
// The text of an external key; "expected text, found {}" otherwise.
LangResult<BoundProbe<std::string>> bind_key_text(const CompileCtx& ctx, const sql::Operand& value,
                                                  RebindSide side);

}  // namespace dravino::lang::compile

/*
 * Walks a WHERE tree recursively and builds the matching filter tree. A leaf goes to
 * compile_predicate, And and Or compile their operands through compile_children, which calls back
 * into compile_where, and the first error ends the walk.
 */
#include "lang/compile/where.h"

#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

// Child i of the result belongs to operand i, and an empty operand list yields an empty list.
LangResult<std::vector<CompiledFilter>> compile_children(CompileCtx& ctx, uint32_t collection,
                                                         const std::vector<sql::WhereExpr>& operands) {
  std::vector<CompiledFilter> children;
  children.reserve(operands.size());
  for (const auto& operand : operands) children.push_back(LANG_TRY(compile_where(ctx, collection, operand)));
  return children;
}

}  // namespace

LangResult<CompiledFilter> compile_where(CompileCtx& ctx, uint32_t collection, const sql::WhereExpr& conjunct) {
  return std::visit(
      Overloaded{
          [&](const sql::WhereExpr::Leaf& leaf) { return compile_predicate(ctx, collection, leaf.predicate); },
          [&](const sql::WhereExpr::Not& n) -> LangResult<CompiledFilter> {
            // The operand is compiled as if it stood alone, and negate then works on the finished
            // filter.
            return negate(LANG_TRY(compile_where(ctx, collection, *n.operand)));
          },
          [&](const sql::WhereExpr::And& a) -> LangResult<CompiledFilter> {
            return CompiledFilter{CompiledFilter::And{LANG_TRY(compile_children(ctx, collection, a.operands))}};
          },
          [&](const sql::WhereExpr::Or& o) -> LangResult<CompiledFilter> {
            return CompiledFilter{CompiledFilter::Or{LANG_TRY(compile_children(ctx, collection, o.operands))}};
          },
      },
      conjunct.node);
}

}  // namespace dravino::lang::compile

/*
 * Plans the GQL body first, so a planning error returns before the parameters are copied, and
 * keeps the plan as a shared constant; EXPLAIN differs from a normal run only in the kind.
 */
#include "lang/compile/gql_compile.h"

#include "lang/gql/body_compile.h"
#include "lang/try.h"

namespace dravino::lang::compile {

LangResult<CompiledStatement> compile_gql_statement(CompileCtx& ctx, const gql::GraphTableSelect& select, bool explain) {
  gql::GqlPlan plan = LANG_TRY(gql::compile_gql_body(select, ctx.database, ctx.notices));
  CompiledGql compiled{std::make_shared<const gql::GqlPlan>(std::move(plan)),
                       std::vector<value::ParamValue>(ctx.params.begin(), ctx.params.end())};
  return CompiledStatement{explain ? CompiledKind::ExplainGql : CompiledKind::Gql, std::move(compiled), {}};
}

}  // namespace dravino::lang::compile

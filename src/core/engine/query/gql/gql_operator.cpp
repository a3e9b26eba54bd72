#include "core/engine/query/gql/gql_operator.h"

namespace dravino::engine::query::gql {

run::QueryResult<void> charge_binding_row(GqlRunContext& ctx) {
  return ctx.accounting.charge(store::BudgetResource::BindingRows, 1);
}

}  // namespace dravino::engine::query::gql

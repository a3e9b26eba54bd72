// Admission of a compiled aggregate: the SQL side of the two callbacks (run
// and EXPLAIN) through which a folded SELECT reaches the engine. Each lowers
// the statement's filters, builds the AggregateRequest, admits it, and lends
// the admitted plan to its executor loop once; the plan is released when the
// loop returns. A refused admission never calls the loop.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/aggregate/admission.h"
#include "core/engine/query/aggregate/aggregate_request.h"
#include "lang/compile/aggregate_compile.h"
#include "lang/lang_error.h"
#include "lang/lower/boolean_lowering.h"

namespace dravino::lang::lower {

using engine::query::aggregate::AggregatePlan;

// The request of a compiled aggregate over its lowered filters. The group
// key's Column variant is the request's Field key; the groups are ordered
// by the key unless an accumulator was named.
engine::query::aggregate::AggregateRequest aggregate_request(const compile::CompiledAggregate& aggregate,
                                                             std::vector<engine::query::QueryFilter> filters);

// Admits `aggregate` and calls `loop(plan)`, which returns a LangResult;
// admission's refusals come back through LangError::from_query.
template <typename Loop>
std::invoke_result_t<Loop, AggregatePlan&> with_admitted_aggregate(engine::database::Database& db,
                                                                   const compile::CompiledAggregate& aggregate,
                                                                   Loop&& loop) {
  std::vector<engine::query::QueryFilter> filters;
  filters.reserve(aggregate.filters.size());
  for (const auto& filter : aggregate.filters) filters.push_back(lower_boolean_tree(filter));
  auto plan = engine::query::aggregate::admit_aggregate(db, aggregate_request(aggregate, std::move(filters)));
  if (!plan) return std::unexpected(LangError::from_query(std::move(plan.error())));
  return std::forward<Loop>(loop)(*plan);
}

}  // namespace dravino::lang::lower

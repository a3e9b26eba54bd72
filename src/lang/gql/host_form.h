// The host form of an index Seed: the engine query whose candidates are a
// node source's rows for one input row. Every probe is evaluated against the
// row and the run's parameters and checked for its index, afresh at every
// call; the vector order follows the thread's SET LOCAL ef_search as it is
// when the call is made.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine/query/typed_query.h"
#include "lang/gql/eval_expr.h"
#include "lang/gql/plan.h"

namespace dravino::lang::gql {

// None is an empty seed: a probe value, radius, coordinate or envelope
// edge is NULL, or no row can match a probe (scalar_probe_filter).
EvalResult<std::optional<engine::query::TypedQuery>> eval_host_form(const GqlPlan& plan, uint32_t source,
                                                                    GqlRow row, EvalContext& context);

}  // namespace dravino::lang::gql

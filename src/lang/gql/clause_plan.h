// The clauses of a stage other than MATCH and FILTER: LET binds new
// variables to values of the current row (a Let item), FOR binds one to
// each element of a list, one row per element (an Unnest item), and CALL
// runs its own body per input row over the variables it imports and
// extends the row with what the body returns (a CallApply item). Also the
// EXISTS of a RETURN, planned into hidden slots before the RETURN binds.
#pragma once

#include <cstdint>

#include "lang/gql/body.h"
#include "lang/gql/exists_plan.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// Every expression of one LET reads the scope before it.
LangResult<void> plan_let(GqlPlanner& planner, const GqlClause::Let& let, uint16_t stage);

LangResult<void> plan_for(GqlPlanner& planner, const GqlClause::For& for_clause, uint16_t stage);

LangResult<void> plan_call(GqlPlanner& planner, const GqlClause::Call& call, const ExistsScope& scope);

// Each EXISTS of the RETURN's items, GROUP BY keys and ORDER BY keys, in
// that order, planned into a hidden slot that the RETURN then reads.
LangResult<void> plan_return_exists(GqlPlanner& planner, const ReturnClause& ret, const ExistsScope& scope);

}  // namespace dravino::lang::gql
